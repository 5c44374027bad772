#include "app/ProductionRun.h"

namespace kq {

// Placeholder until the run is written.
ProductionRun::ProductionRun(OperationEngine&, DataBuffer&, StoreClient&, OperationRecorder&, Project,
                             QString, const ChipRecord&, QObject* parent)
    : QObject(parent)
{
}

ProductionRun::~ProductionRun() = default;

} // namespace kq
