#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kq::fuzz {

void quietLogging()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "fatal: %s\n", qPrintable(message));
            std::abort();
        }
    });
}

QString scratchFolder()
{
    // In memory where the system offers it: replacing a file on a disk file system (ext4) writes the
    // old contents back first, which cost the file-reading targets most of their time.
    static const QString base =
        QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static QTemporaryDir folder(base + QLatin1String("/kq-fuzz-XXXXXX"));
    require(folder.isValid(), "cannot create the scratch folder");
    return folder.path();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    require(f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered),
            "cannot open a scratch file");
    require(f.write(bytes) == bytes.size(), "cannot write a scratch file");
}

void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

bool sampled(const std::uint8_t* data, std::size_t size, unsigned oneIn)
{
    // FNV-1a over the size and the first and last bytes: a look at every byte of a long input would
    // cost more than some targets' parse. A change of any of them moves the input in or out.
    constexpr std::size_t kEnds = 32;
    std::uint32_t hash = 2166136261u;
    const auto mix = [&hash](std::uint8_t b) { hash = (hash ^ b) * 16777619u; };
    for (int shift = 0; shift < 32; shift += 8)
        mix(std::uint8_t(size >> shift));
    const std::size_t head = std::min(size, kEnds);
    for (std::size_t i = 0; i < head; ++i)
        mix(data[i]);
    for (std::size_t i = std::max(head, size - std::min(size, kEnds)); i < size; ++i)
        mix(data[i]);
    return oneIn <= 1 || hash % oneIn == 0;
}

bool hasLoneSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

} // namespace kq::fuzz
