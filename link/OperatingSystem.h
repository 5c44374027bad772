#pragma once

#include <QString>

namespace kq {

/// One line naming the host operating system and its bitness, for the device information,
/// e.g. "Debian GNU/Linux 12 (bookworm) 64-bit".
QString describeOperatingSystem();

} // namespace kq
