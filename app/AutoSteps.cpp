#include "app/AutoSteps.h"

namespace kq {

std::optional<OperationCode> autoStepOperation(const QString& name)
{
    constexpr OperationCode kOperations[] = {OperationCode::Erase, OperationCode::Write, OperationCode::Read,
                                             OperationCode::Verify};
    for (int i = 0; i < 4; ++i) {
        if (name == QLatin1String(kAutoStepNames[i]))
            return kOperations[i];
    }
    return std::nullopt;
}

QString firstUnknownAutoStep(const QStringList& steps)
{
    for (const QString& step : steps) {
        if (!autoStepOperation(step))
            return step;
    }
    return {};
}

} // namespace kq
