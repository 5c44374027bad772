#include "app/OperationRecorder.h"

namespace kq {

// Placeholder until the recorder is written.
OperationRecorder::OperationRecorder(OperationEngine& engine, const ConnectionController& connection,
                                     DataBuffer& buffer, StoreClient& store, QString station, QObject* parent)
    : QObject(parent), m_engine(engine), m_connection(connection), m_buffer(buffer), m_store(store),
      m_station(std::move(station))
{
}

OperationRecorder::~OperationRecorder() = default;

} // namespace kq
