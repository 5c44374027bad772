/*
 * Maps a step name to its chip operation: the n-th name in kAutoStepNames pairs with the n-th
 * entry of kOperations.
 */
#include "app/AutoSteps.h"

#include <iterator>

namespace kq {

std::optional<OperationCode> autoStepOperation(const QString& name)
{
    constexpr OperationCode kOperations[] = {OperationCode::Erase, OperationCode::Write, OperationCode::Read,
                                             OperationCode::Verify, OperationCode::BlankCheck};
    // Names and operations must stay equal in number, or this fails to compile.
    static_assert(std::size(kOperations) == std::size(kAutoStepNames));
    for (std::size_t i = 0; i < std::size(kOperations); ++i) {
        if (name == QLatin1String(kAutoStepNames[i]))
            return kOperations[i];
    }
    return std::nullopt;
}

} // namespace kq
