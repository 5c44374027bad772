/*
 * Ties serial-number bookkeeping to the engine's encoder writes through two hooks: partStarting
 * runs before each part and partWritten after it. The destructor removes both hooks. Each hook may
 * change m_params.serial and rebuild the buffer's image.
 */
#include "app/EncoderProduction.h"

#include "app/OperationEngine.h"
#include "buffer/DataBuffer.h"
#include "encoder/EncoderImage.h"

#include <utility>

namespace kq {

EncoderProduction::EncoderProduction(OperationEngine& engine, DataBuffer& buffer, const SettingsStore& store,
                                     QString chipName, EncoderParams params)
    : m_engine(engine), m_buffer(buffer), m_chipName(std::move(chipName)), m_params(std::move(params)),
      m_serials(store, encoderSection(m_chipName)), m_partSerial(m_params.serial)
{
    m_engine.setEncoderWriteStartingHook([this](QString* reason) { return partStarting(reason); });
    m_engine.setEncoderWrittenHook([this] { partWritten(); });
}

EncoderProduction::~EncoderProduction()
{
    m_engine.setEncoderWriteStartingHook({});
    m_engine.setEncoderWrittenHook({});
}

void EncoderProduction::rebuildImage()
{
    BufferAccess access(m_buffer);
    rebuildEncoderImage({access.data(), access.size()}, m_chipName, m_params, m_keys);
}

bool EncoderProduction::partStarting(QString* reason)
{
    if (m_params.autoIncrease) {
        const std::optional<QString> serial = m_serials.reserve(m_params.serial, reason);
        if (!serial)
            return false;
        // The image is rebuilt only when the reserved serial differs from the one already built
        // in.
        if (*serial != m_params.serial) {
            m_params.serial = *serial;
            rebuildImage();
        }
    }
    m_partSerial = m_params.serial;
    return true;
}

void EncoderProduction::partWritten()
{
    if (!m_params.autoIncrease)
        return;
    // The serial confirm gives back is built into the buffer, ready for the following part.
    m_params.serial = m_serials.confirm();
    rebuildImage();
}

} // namespace kq
