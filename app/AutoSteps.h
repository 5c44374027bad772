#pragma once

#include "app/OperationCodes.h"
#include "settings/OptionSettings.h"

#include <QString>

#include <optional>

namespace kq {

/// The operation of a step name (kAutoStepNames; exact, case-sensitive); nullopt for any other
/// text.
std::optional<OperationCode> autoStepOperation(const QString& name);

} // namespace kq
