#include "app/EncoderProduction.h"

#include "app/OperationEngine.h"
#include "buffer/DataBuffer.h"
#include "encoder/EncoderImage.h"

#include <utility>

namespace kq {

EncoderProduction::EncoderProduction(OperationEngine& engine, DataBuffer& buffer, const SettingsStore& store,
                                     QString chipName, EncoderParams params)
    : m_engine(engine), m_buffer(buffer), m_store(store), m_chipName(std::move(chipName)),
      m_section(encoderSection(m_chipName)), m_params(std::move(params))
{
    m_engine.setEncoderWrittenHook([this] { partWritten(); });
}

EncoderProduction::~EncoderProduction()
{
    m_engine.setEncoderWrittenHook({});
}

void EncoderProduction::rebuildImage()
{
    BufferAccess access(m_buffer);
    rebuildEncoderImage({access.data(), access.size()}, m_chipName, m_params, m_keys);
}

void EncoderProduction::partWritten()
{
    m_storeFailed = false;
    if (!m_params.autoIncrease)
        return;
    m_params.serial = advanceSerial(m_params.serial);
    rebuildImage();
    if (!storeEncoderField(m_store, m_section, m_params, EncoderField::Serial))
        m_storeFailed = true;
}

} // namespace kq
