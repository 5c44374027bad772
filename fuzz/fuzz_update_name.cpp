// The names downloads get: sanitizeFileName on any text (UTF-8, and UTF-16 with lone surrogates)
// and downloadFileName on any address, against the promises a folder relies on.
//
// Input: one selector byte (the byte limit), then the name's bytes.

#include "FuzzSupport.h"

#include "update/UpdateProtocol.h"

#include <QUrl>

using namespace kq;
using kq::fuzz::require;

namespace {

void checkName(const QString& name, int maxBytes)
{
    require(!name.isEmpty(), "a name is never empty");
    require(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')), "a name has no separator");
    require(name != QLatin1String(".") && name != QLatin1String(".."), "a name is never . or ..");
    require(!name.startsWith(QLatin1Char('.')), "a name never starts with a dot");
    require(!name.endsWith(QLatin1Char('.')) && !name.back().isSpace(),
            "a name never ends in a dot or blank");
    require(!fuzz::hasLoneSurrogate(name), "a name is valid UTF-16");
    const QByteArray utf8 = name.toUtf8();
    require(QString::fromUtf8(utf8) == name, "a name is valid UTF-8");
    require(utf8.size() <= maxBytes, "a name fits its byte limit");
    for (QChar c : name)
        require(c.category() != QChar::Other_Control, "a name has no control character");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // From 16 bytes (twice the fallback's) to the file system's 255.
    const int maxBytes = 16 + data[0] % (kMaxFileNameBytes - 15);
    const QByteArray bytes = fuzz::rawBytes(data + 1, size - 1);

    const QString utf8 = QString::fromUtf8(bytes);
    const QString fromUtf8 = sanitizeFileName(utf8, QStringLiteral("download"), maxBytes);
    checkName(fromUtf8, maxBytes);
    require(sanitizeFileName(fromUtf8, QStringLiteral("download"), maxBytes) == fromUtf8,
            "a safe name stays as it is");
    if (utf8.toUtf8().size() <= maxBytes && fromUtf8 != QLatin1String("download"))
        require(fromUtf8.size() <= utf8.size(), "a short name is not lengthened");

    // Raw UTF-16, as a QString from elsewhere may be: lone surrogates included.
    const QString utf16(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
    checkName(sanitizeFileName(utf16, QStringLiteral("download"), maxBytes), maxBytes);

    // An address as the service's answer gives it, and a path segment of any bytes.
    const int downloadMax = kMaxFileNameBytes - kDownloadNameReserve;
    checkName(downloadFileName(QUrl(utf8)), downloadMax);
    checkName(downloadFileName(QUrl(QStringLiteral("https://up.example/d/") +
                                    QString::fromLatin1(bytes.toPercentEncoding()))),
              downloadMax);
    return 0;
}
