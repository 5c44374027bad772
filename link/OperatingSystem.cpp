#include "link/OperatingSystem.h"

#include <QSysInfo>

namespace kq {

QString describeOperatingSystem()
{
    const QString name = QSysInfo::prettyProductName();
    // The kernel's architecture, not the program's: a 32-bit build on a 64-bit system says 64-bit.
    const QString arch = QSysInfo::currentCpuArchitecture();
    if (arch.isEmpty() || arch == QLatin1String("unknown"))
        return name;
    const bool is64 = arch.contains(QLatin1String("64")) || arch == QLatin1String("s390x");
    return name + (is64 ? QLatin1String(" 64-bit") : QLatin1String(" 32-bit"));
}

} // namespace kq
