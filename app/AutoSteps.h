#pragma once

#include "app/OperationCodes.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kq {

/// The step names of the Auto sequence as the settings store them ("ERASE|WRITE|VERIFY"). BLANK
/// is the blank check: a chip that is not blank stops the sequence there.
inline constexpr const char* kAutoStepNames[] = {"ERASE", "WRITE", "READ", "VERIFY", "BLANK"};
inline constexpr const char* kDefaultAutoSequence = "ERASE|WRITE|VERIFY";

/// The operation of a step name (exact, case-sensitive); nullopt for any other text.
std::optional<OperationCode> autoStepOperation(const QString& name);

/// The first name in steps that is not a step, or an empty text when all are.
QString firstUnknownAutoStep(const QStringList& steps);

} // namespace kq
