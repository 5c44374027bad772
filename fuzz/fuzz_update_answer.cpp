// The update service's answer: parseUpdateAnswer on any bytes, the version comparison on the texts
// it finds, and the query that carries a version back to the service.
//
// Input: the answer's bytes. Its first two lines (as UTF-8) are also compared as versions.

#include "FuzzSupport.h"

#include "update/UpdateProtocol.h"

using namespace kq;
using kq::fuzz::require;

namespace {

const QUrl& queryUrl()
{
    static const QUrl url(
        QStringLiteral("https://up.example/kq/products/index.php?product=QD17&version=1&action="));
    return url;
}

void checkAnswer(const QByteArray& body)
{
    AnswerError why = AnswerError::None;
    const std::optional<UpdateAnswer> answer = parseUpdateAnswer(body, queryUrl(), &why);
    if (!answer) {
        require(why != AnswerError::None, "a refused answer names its reason");
        return;
    }
    require(why == AnswerError::None, "a taken answer has no error");
    const QString& version = answer->latestVersion;
    require(!version.isEmpty(), "the version is not empty");
    require(version == version.trimmed(), "the version has no blanks around it");
    require(!version.contains(QLatin1Char('#')), "the version holds no field separator");
    require(!fuzz::hasLoneSurrogate(version), "the version is valid UTF-16");
    const QUrl& url = answer->downloadUrl;
    require(url.isValid() && !url.isEmpty(), "the address is valid");
    require(!url.isRelative(), "a relative address is resolved against the query's");
    require(answer->sha256.isEmpty() || answer->sha256.size() == 32, "the checksum is 32 bytes or none");
    require(answer->sha256.isEmpty() || body.count('#') >= 2, "a checksum comes from a third field");
}

// Equality is not transitive by design ("2.3.0.1" and "2.3.0.2" both equal "2.3"), so only what
// holds for any pair is checked.
void checkVersions(const QString& a, const QString& b)
{
    for (const QString& v : {a, b}) {
        require(compareVersions(v, v) == 0, "a version equals itself");
        require(compareVersions(v, v + QLatin1String(".0")) == 0, "a zero field more changes nothing");
    }
    const int ab = compareVersions(a, b);
    require(ab >= -1 && ab <= 1, "the comparison is -1, 0 or 1");
    require(compareVersions(b, a) == -ab, "the comparison is antisymmetric");
}

// Checked on the bytes the service receives: QUrlQuery's own decoding turns noncharacters into
// U+FFFD, which the service never sees.
void checkQuery(const QString& version)
{
    const QUrl url =
        updateQueryUrl(QUrl(QStringLiteral("https://up.example/kq/")), QStringLiteral("QD17_FW"), version);
    require(url.path() == QLatin1String("/kq/products/index.php"), "the version changes no path");
    require(!url.hasFragment(), "the version adds no fragment");
    const QList<QByteArray> items = url.query(QUrl::FullyEncoded).toLatin1().split('&');
    require(items.size() == 3, "the version adds no query item");
    require(items[1].startsWith("version="), "the version is the second item");
    require(QByteArray::fromPercentEncoding(items[1].mid(8)) == version.toUtf8(),
            "the version reads back unchanged");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body = fuzz::rawBytes(data, size);
    checkAnswer(body);
    // The text's first two lines are compared as versions; the first goes into a query as well.
    const QString text = QString::fromUtf8(body);
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    const QString first = end < 0 ? text : text.left(end);
    const QString second = end < 0 ? QString() : text.mid(end + 1).section(QLatin1Char('\n'), 0, 0);
    checkVersions(first, second);
    checkQuery(first);
    return 0;
}
