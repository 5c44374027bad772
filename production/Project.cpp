/*
 * Reads, checks and writes project files (JSON tagged with a format name and a version) and builds
 * a chip's buffer from a project's images. readProject walks the document with Reader objects, one
 * per JSON object; each keeps the first fault it meets and the keys it was asked for, so keys
 * nobody asked for are refused. A nested Reader hands its fault to the top one through take, and
 * only the first fault reaches the user. Images are hashed with SHA-256 when a project is read,
 * when it is written (for embedded bytes) and again when the buffer is built. projectBufferImage
 * fills a buffer of the chip's capacity and lays the images over it in list order.
 */
#include "production/Project.h"

#include "buffer/ImageDigest.h"
#include "files/ImageBuffer.h"
#include "files/SRecord.h"
#include "settings/OptionSettings.h"
#include "settings/SaveFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cctype>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kq {

namespace {

// Must match the "format" value of a file exactly, or readProject refuses it before reading any
// other field.
constexpr const char* kFormatTag = "kq3857v-project";

// The names written to an image's "format"; imageFormatNamed on the read side gets them back, so a
// written project reads again. An unlisted value gives an empty text.
QString imageFormatText(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Binary:
        return QStringLiteral("bin");
    case ImageFormat::IntelHex:
        return QStringLiteral("ihex");
    case ImageFormat::SRecord:
        return QStringLiteral("srec");
    }
    return {};
}

// The "kind" names of a serial rule, the same three texts readSerial accepts.
QString kindText(SerialRule::Kind kind)
{
    switch (kind) {
    case SerialRule::Kind::None:
        return QStringLiteral("none");
    case SerialRule::Kind::Counter:
        return QStringLiteral("counter");
    case SerialRule::Kind::List:
        return QStringLiteral("list");
    }
    return {};
}

// Lowercase hex digest of the whole byte array, the form stored in "sha256" and compared against
// what readProject lowercases.
QString sha256Hex(const QByteArray& bytes)
{
    Sha256 sha;
    sha.add(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    return QString::fromLatin1(sha.result().toHex());
}

// A relative image path is taken from the project's folder, not the working folder, so a project
// can be moved together with its images.
QString resolved(const QString& path, const QString& folder)
{
    return QDir::isAbsolutePath(path) ? path : QDir(folder).filePath(path);
}

/// Reads the fields of one JSON object, each once, and refuses keys it was not asked for.
class Reader
{
public:
    // where is the dotted path of this object in the document, empty for the top object; it only
    // prefixes the field names in messages.
    Reader(const QJsonObject& object, QString where) : m_object(object), m_where(std::move(where)) {}

    // For where "images[2]" and key "sha256" this gives "images[2].sha256"; at the top level it is
    // the bare key.
    QString field(const QString& key) const
    {
        return m_where.isEmpty() ? key : m_where + QLatin1Char('.') + key;
    }
    // Marks the key as known even when it is absent, so checkUnknown never names it.
    bool has(const QString& key)
    {
        m_known.insert(key);
        return m_object.contains(key);
    }
    QJsonValue value(const QString& key)
    {
        m_known.insert(key);
        return m_object.value(key);
    }

    // A missing key gives the fallback, with a fault only when required; a key of another JSON
    // type is a fault either way.
    QString string(const QString& key, bool required, const QString& fallback = {})
    {
        const QJsonValue v = value(key);
        if (v.isUndefined()) {
            if (required)
                fault(QStringLiteral("\"%1\" is missing").arg(field(key)));
            return fallback;
        }
        if (!v.isString()) {
            fault(QStringLiteral("\"%1\" must be a text").arg(field(key)));
            return fallback;
        }
        return v.toString();
    }
    // Booleans are never required here: a missing key quietly takes the fallback.
    bool boolean(const QString& key, bool fallback)
    {
        const QJsonValue v = value(key);
        if (v.isUndefined())
            return fallback;
        if (!v.isBool()) {
            fault(QStringLiteral("\"%1\" must be true or false").arg(field(key)));
            return fallback;
        }
        return v.toBool();
    }
    /// A whole number from 0 to max: a JSON number, or a text in decimal or "0x" hexadecimal
    /// (for values past what a JSON number holds exactly).
    std::uint64_t number(const QString& key, std::uint64_t max, std::uint64_t fallback, bool required = false)
    {
        // As with the other readers, asking marks the key known before any check.
        const QJsonValue v = value(key);
        if (v.isUndefined()) {
            if (required)
                fault(QStringLiteral("\"%1\" is missing").arg(field(key)));
            return fallback;
        }
        std::uint64_t out = 0;
        bool ok = false;
        if (v.isDouble()) {
            const double d = v.toDouble();
            // 2^53 is the largest whole number a double holds exactly; the floor test refuses
            // fractions such as 1.5 and negatives are refused by the first test.
            ok = d >= 0 && d <= 9007199254740992.0 && std::floor(d) == d;
            out = ok ? std::uint64_t(d) : 0;
        } else if (v.isString()) {
            const QString t = v.toString().trimmed();
            // "0x1F" drops its prefix and parses "1F" in base 16, giving 31; the prefix test
            // ignores case, so "0X1F" is read the same way.
            if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
                out = t.mid(2).toULongLong(&ok, 16);
            else
                out = t.toULongLong(&ok, 10);
            // A leading '+' or an inner space makes the text a fault, so only plain digits (after
            // trimming) pass.
            ok = ok && !t.startsWith(QLatin1Char('+')) && !t.contains(QLatin1Char(' '));
        }
        if (!ok) {
            fault(QStringLiteral("\"%1\" must be a whole number of 0 or more (or a \"0x\" text)")
                      .arg(field(key)));
            return fallback;
        }
        // The range check runs after parsing, so "fillValue": 256 with max 0xFF fails here with a
        // message naming 256 and 255.
        if (out > max) {
            fault(QStringLiteral("\"%1\" is %2, more than %3").arg(field(key)).arg(out).arg(max));
            return fallback;
        }
        return out;
    }
    // null counts as absent, so "encoder": null reads as no encoder rather than as a fault.
    std::optional<QJsonObject> object(const QString& key, bool required)
    {
        const QJsonValue v = value(key);
        if (v.isUndefined() || v.isNull()) {
            if (required)
                fault(QStringLiteral("\"%1\" is missing").arg(field(key)));
            return std::nullopt;
        }
        if (!v.isObject()) {
            fault(QStringLiteral("\"%1\" must be an object").arg(field(key)));
            return std::nullopt;
        }
        return v.toObject();
    }

    /// Names the first key that nothing asked for.
    void checkUnknown()
    {
        // Runs after every field was asked for; a key only ever tested with has still counts as
        // known.
        for (auto it = m_object.begin(); it != m_object.end(); ++it)
            if (!m_known.contains(it.key())) {
                fault(QStringLiteral("\"%1\" is not a field of a project").arg(field(it.key())));
                return;
            }
    }

    // Only the first fault is kept: later ones would often be consequences of it, and readProject
    // reports exactly one.
    void fault(const QString& text)
    {
        if (m_fault.isEmpty())
            m_fault = text;
    }
    /// The first fault of this object, or of a nested one passed in.
    void take(const Reader& inner) { fault(inner.m_fault); }
    // Empty means no fault so far; callers test this to skip checks that depend on earlier fields.
    const QString& firstFault() const { return m_fault; }

private:
    QJsonObject m_object;
    QString m_where;
    QSet<QString> m_known;
    QString m_fault;
};

// Returns false so a caller can write return fail(...); a null error pointer just drops the text.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

/// Hex digits only, at most max of them.
bool hexText(const QString& text, int max)
{
    // An empty text is refused as well as one longer than max digits.
    if (text.isEmpty() || text.size() > max)
        return false;
    for (const QChar c : text)
        if (!(c.unicode() < 128 && std::isxdigit(int(c.unicode()))))
            return false;
    return true;
}

EncoderParams readEncoder(Reader& r)
{
    EncoderParams p;
    // Each entry ties a JSON key to a member of EncoderParams through a pointer to member and
    // gives its digit limit, so the four texts share one read-and-check loop.
    const struct
    {
        const char* key;
        QString EncoderParams::*field;
        int digits;
    } texts[] = {{"manuCode", &EncoderParams::manuCode, 16},
                 {"seed", &EncoderParams::seed, 8},
                 {"serial", &EncoderParams::serial, 8},
                 {"sync", &EncoderParams::sync, 4}};
    for (const auto& t : texts) {
        const QString key = QString::fromLatin1(t.key);
        // The fallback is the member's own default, so a missing key keeps that default but still
        // goes through the hex check below.
        const QString v = r.string(key, false, p.*t.field);
        if (!hexText(v, t.digits))
            r.fault(
                QStringLiteral("\"%1\" must be 1 to %2 hexadecimal digits").arg(r.field(key)).arg(t.digits));
        p.*t.field = v;
    }
    // Each of these three is 0 to 3, default 0; a larger value is a fault rather than a clamp.
    p.keygenType = int(r.number(QStringLiteral("keygenType"), 3, 0));
    p.baudRate = int(r.number(QStringLiteral("baudRate"), 3, 0));
    p.tripPoint = int(r.number(QStringLiteral("tripPoint"), 3, 0));
    p.autoShutdown = r.boolean(QStringLiteral("autoShutdown"), false);
    p.minFourTx = r.boolean(QStringLiteral("minFourTx"), false);
    // Called here and not by readProject, so unknown keys of "encoder" are named in the same
    // reader.
    r.checkUnknown();
    return p;
}

SerialRule readSerial(Reader& r)
{
    SerialRule s;
    // "kind" is the only key always required; an unknown kind is a fault and leaves s.kind at its
    // default.
    const QString kind = r.string(QStringLiteral("kind"), true);
    if (kind == QLatin1String("none"))
        s.kind = SerialRule::Kind::None;
    else if (kind == QLatin1String("counter"))
        s.kind = SerialRule::Kind::Counter;
    else if (kind == QLatin1String("list"))
        s.kind = SerialRule::Kind::List;
    else
        r.fault(QStringLiteral("\"%1\" must be \"none\", \"counter\" or \"list\", not \"%2\"")
                    .arg(r.field(QStringLiteral("kind")), kind));
    // A rule that writes a serial needs an address and a length; with kind none they are optional
    // and take their defaults.
    const bool used = s.kind != SerialRule::Kind::None;
    s.address = std::uint32_t(r.number(QStringLiteral("address"), 0xFFFFFFFFu, 0, used));
    // length is 0 to 8 bytes, 4 when missing.
    s.length = int(r.number(QStringLiteral("length"), 8, 4, used));
    // The format is required only when a serial is written; under kind none it is read just when
    // present, so a stray value is still checked.
    if (r.has(QStringLiteral("format")) || used) {
        const QString name = r.string(QStringLiteral("format"), used);
        if (const auto format = serialFormatNamed(name))
            s.format = *format;
        else if (!name.isEmpty())
            r.fault(
                QStringLiteral(
                    "\"%1\" must be binary-le, binary-be, ascii-dec, ascii-hex, bcd or hex-bytes, not \"%2\"")
                    .arg(r.field(QStringLiteral("format")), name));
    }
    // start and step may use the full 64 bits; values past 2^53 arrive as text, as writeProject
    // writes them.
    s.start = r.number(QStringLiteral("start"), std::numeric_limits<std::uint64_t>::max(), 0);
    s.step = r.number(QStringLiteral("step"), std::numeric_limits<std::uint64_t>::max(), 1);
    // "list" is required only for kind list; for other kinds it is still read (and so known) when
    // present.
    s.listFile = r.string(QStringLiteral("list"), s.kind == SerialRule::Kind::List);
    s.listColumn = int(r.number(QStringLiteral("column"), 1000, 0));
    s.sequence = r.string(QStringLiteral("sequence"), false);
    r.checkUnknown();
    // The rule's own checks run only on fields that read cleanly, so their message never hides a
    // field fault.
    if (r.firstFault().isEmpty()) {
        QString why;
        if (!validateSerialRule(s, &why))
            r.fault(QStringLiteral("\"%1\": %2").arg(r.field(QString()).chopped(1), why));
    }
    return s;
}

/// placeImage without the fill, copying only the bytes the image holds (not its gaps).
void placeRecords(const ImageBuffer& image, const BufferSetting& s, std::uint8_t* buffer,
                  std::uint32_t capacity)
{
    // Nothing to copy when the offset in the file is past its end or the place in the buffer is
    // past the chip.
    const std::uint64_t length = image.length();
    if (s.fileOffset >= length || s.bufferOffset >= capacity)
        return;
    // Copies as far as the shorter of what is left: file length 10000, fileOffset 256, capacity
    // 8192, bufferOffset 0 gives min(9744, 8192) = 8192 bytes in two 4096-byte blocks.
    const std::uint64_t count = std::min<std::uint64_t>(length - s.fileOffset, capacity - s.bufferOffset);
    constexpr std::uint64_t kBlock = 4096;
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t from = s.fileOffset + done;
        const std::uint64_t block = std::min(kBlock, count - done);
        // How many bytes of this block the image really holds; a block held in full is copied in
        // one call.
        const std::uint64_t held = image.dataSizeIn(from, from + block);
        if (held == block) {
            image.copyOut(from, buffer + s.bufferOffset + done, std::size_t(block));
        } else if (held > 0) {
            // A block that is partly gaps is copied byte by byte, each only when held, so the gaps
            // keep what the buffer had; an empty block is skipped.
            for (std::uint64_t i = 0; i < block; ++i)
                if (image.dataSizeIn(from + i, from + i + 1) == 1)
                    image.copyOut(from + i, buffer + s.bufferOffset + done + i, 1);
        }
        done += block;
    }
}

} // namespace

std::optional<ProjectImage> projectImageOf(const QString& path, QString* error)
{
    // Reads the whole file into memory, hashes it and detects its format from its bytes, for a new
    // image entry of a project.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("cannot read the image %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        fail(error, QStringLiteral("cannot read the image %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    ProjectImage image;
    image.path = path;
    image.sha256 = sha256Hex(bytes);
    // As the content shows: a file named .hex that holds no record is read as the binary it is.
    image.format = imageFormatOfContent(bytes.constData(), std::size_t(bytes.size()), true);
    return image;
}

std::optional<Project> readProject(const QString& path, QString* error)
{
    const QString name = QFileInfo(path).fileName();
    // Prefixes each refusal with the file name; its nullopt converts to the optional Project the
    // function returns.
    const auto refuse = [&](const QString& why) {
        fail(error, QStringLiteral("%1: %2").arg(name, why));
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot be read: %1").arg(file.errorString()));
    // Reads at most 32 MiB plus one byte: getting that extra byte is how the size check below
    // tells a larger file without reading all of it.
    const QByteArray text = file.read(16 * 1024 * 1024 * 2 + 1);
    if (file.error() != QFileDevice::NoError)
        return refuse(QStringLiteral("cannot be read: %1").arg(file.errorString()));
    if (text.size() > 32 * 1024 * 1024)
        return refuse(QStringLiteral("is larger than 32 MiB, too large for a project"));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (doc.isNull())
        return refuse(QStringLiteral("is not JSON (%1 at byte %2)")
                          .arg(parseError.errorString())
                          .arg(parseError.offset));
    if (!doc.isObject())
        return refuse(QStringLiteral("is not a project (the JSON is not an object)"));

    Reader top(doc.object(), QString());
    // The tag is checked before version and every other field, so a JSON file of another kind gets
    // this one message.
    if (top.value(QStringLiteral("format")).toString() != QLatin1String(kFormatTag))
        return refuse(
            QStringLiteral("is not a project (\"format\" is not \"%1\")").arg(QLatin1String(kFormatTag)));
    const QJsonValue versionValue = top.value(QStringLiteral("version"));
    // A missing or non-number version gives -1 and fails the range test; 1.5 fails the floor test.
    const double version = versionValue.toDouble(-1);
    if (!versionValue.isDouble() || version < 1 || std::floor(version) != version)
        return refuse(QStringLiteral("\"version\" must be a whole number from 1"));
    // Older versions are read by the same code; only versions above Project::kVersion are refused.
    if (version > Project::kVersion)
        return refuse(QStringLiteral(
                          "is a project of version %1, written by a newer program; this one reads version %2")
                          .arg(qint64(version))
                          .arg(Project::kVersion));

    Project p;
    // With no "name" the project takes the file name without its extensions.
    p.name = top.string(QStringLiteral("name"), false, QFileInfo(path).completeBaseName());
    if (const auto chip = top.object(QStringLiteral("chip"), true)) {
        Reader r(*chip, QStringLiteral("chip"));
        p.chipType = r.string(QStringLiteral("type"), true);
        p.chipManufacturer = r.string(QStringLiteral("manufacturer"), true);
        p.chipName = r.string(QStringLiteral("name"), true);
        // Only the first empty field gives the fault, and only when the three texts read without a
        // fault.
        for (const QString& v : {p.chipType, p.chipManufacturer, p.chipName})
            if (r.firstFault().isEmpty() && v.trimmed().isEmpty())
                r.fault(QStringLiteral("the chip's type, manufacturer and name must not be empty"));
        r.checkUnknown();
        top.take(r);
    }
    if (const auto buffer = top.object(QStringLiteral("buffer"), false)) {
        Reader r(*buffer, QStringLiteral("buffer"));
        // The whole "buffer" object is optional; each value falls back to 0 offsets and a fill of
        // 0xFF turned on.
        p.bufferSetting.fileOffset = std::uint32_t(r.number(QStringLiteral("fileOffset"), 0xFFFFFFFFu, 0));
        p.bufferSetting.bufferOffset =
            std::uint32_t(r.number(QStringLiteral("bufferOffset"), 0xFFFFFFFFu, 0));
        p.bufferSetting.fillEnabled = r.boolean(QStringLiteral("fill"), true);
        p.bufferSetting.fillValue = std::uint8_t(r.number(QStringLiteral("fillValue"), 0xFF, 0xFF));
        r.checkUnknown();
        top.take(r);
    }
    // "auto" is required but may be an empty text, which gives no steps; an empty list is a fault
    // below.
    const QJsonValue autoValue = top.value(QStringLiteral("auto"));
    if (autoValue.isUndefined()) {
        top.fault(QStringLiteral("\"auto\" is missing"));
    } else if (autoValue.isArray()) {
        for (const QJsonValue& step : autoValue.toArray()) {
            if (!step.isString()) {
                top.fault(QStringLiteral("\"auto\" must list step names as texts"));
                break;
            }
            p.autoSteps.append(step.toString());
        }
    } else if (autoValue.isString()) {
        // The older text form "WRITE|VERIFY" splits on '|', dropping empty parts.
        p.autoSteps = autoValue.toString().split(QLatin1Char('|'), Qt::SkipEmptyParts);
    } else {
        top.fault(QStringLiteral("\"auto\" must be a list of steps such as [\"WRITE\", \"VERIFY\"]"));
    }
    // Step names are checked even after an earlier fault; the first unknown one is named, and only
    // when no fault is kept already is it the one shown.
    if (const QString unknown = firstUnknownAutoStep(p.autoSteps); !unknown.isEmpty())
        top.fault(QStringLiteral("\"auto\": \"%1\" is not a step (ERASE, WRITE, READ, VERIFY, BLANK)")
                      .arg(unknown));
    else if (autoValue.isArray() && p.autoSteps.isEmpty())
        top.fault(QStringLiteral("\"auto\" names no step"));
    p.includeOtp = top.boolean(QStringLiteral("includeOtp"), false);
    if (const auto encoder = top.object(QStringLiteral("encoder"), false)) {
        Reader r(*encoder, QStringLiteral("encoder"));
        p.encoder = readEncoder(r);
        top.take(r);
    }
    if (const auto serial = top.object(QStringLiteral("serial"), false)) {
        Reader r(*serial, QStringLiteral("serial"));
        p.serial = readSerial(r);
        top.take(r);
    }
    // These cross checks need both encoder and serial read, so they come after both.
    if (p.encoder && p.serial.kind == SerialRule::Kind::List)
        top.fault(QStringLiteral("an encoder's serial comes from a counter, not from a list"));
    if (p.encoder && p.serial.kind == SerialRule::Kind::Counter && (p.serial.start > 0x0FFFFFFF))
        top.fault(
            QStringLiteral("an encoder's serial has 28 bits: \"serial.start\" is larger than 0x0FFFFFFF"));

    const QString folder = QFileInfo(path).absolutePath();
    const QJsonValue images = top.value(QStringLiteral("images"));
    // Images may be left out only by a project with an encoder; a value that is present but not a
    // list is a fault either way.
    if (!images.isArray() || images.toArray().isEmpty()) {
        if (!p.encoder)
            top.fault(QStringLiteral("\"images\" must list at least one image"));
        else if (!images.isUndefined() && !images.isArray())
            top.fault(QStringLiteral("\"images\" must be a list"));
    }
    const QJsonArray list = images.toArray();
    // The loop stops at the first fault anywhere so far, so images are hashed only in a document
    // that read cleanly.
    for (int i = 0; i < list.size() && top.firstFault().isEmpty(); ++i) {
        const QString where = QStringLiteral("images[%1]").arg(i);
        if (!list.at(i).isObject()) {
            top.fault(QStringLiteral("\"%1\" must be an object").arg(where));
            break;
        }
        Reader r(list.at(i).toObject(), where);
        ProjectImage image;
        image.path = r.string(QStringLiteral("path"), false);
        // Lowercased so an uppercase digest in the file compares equal to sha256Hex's lowercase
        // output.
        image.sha256 = r.string(QStringLiteral("sha256"), true).toLower();
        // format is optional; without it the format is detected from the content when the buffer
        // is built.
        if (r.has(QStringLiteral("format"))) {
            const QString formatName = r.string(QStringLiteral("format"), true);
            image.format = imageFormatNamed(formatName);
            if (!image.format)
                r.fault(QStringLiteral("\"%1.format\" must be bin, ihex or srec, not \"%2\"")
                            .arg(where, formatName));
        }
        if (r.has(QStringLiteral("embedded"))) {
            const QString base64 = r.string(QStringLiteral("embedded"), true);
            // Strict decoding: any character outside base64 makes it a fault rather than being
            // skipped.
            const auto decoded =
                QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                r.fault(QStringLiteral("\"%1.embedded\" is not base64").arg(where));
            image.embedded = *decoded;
            // An image has exactly one source: embedded bytes or a path, never both.
            if (!image.path.isEmpty())
                r.fault(QStringLiteral("\"%1\" has both a path and embedded bytes").arg(where));
        } else if (image.path.isEmpty()) {
            r.fault(QStringLiteral("\"%1\" needs a \"path\" or \"embedded\" bytes").arg(where));
        }
        // The size test adds to hexText's at-most-64 rule, so exactly 64 digits are needed.
        if (!hexText(image.sha256, 64) || image.sha256.size() != 64)
            r.fault(QStringLiteral("\"%1.sha256\" must be 64 hexadecimal digits").arg(where));
        r.checkUnknown();
        top.take(r);
        // A fault in this image stops before hashing, so a bad entry never opens a file.
        if (!top.firstFault().isEmpty())
            break;
        // The bytes are checked now, so a project never opens over an image that changed.
        QByteArray bytes = image.embedded;
        // Unlike field faults, a changed image is refused at once with its own message.
        if (image.path.isEmpty() && sha256Hex(bytes) != image.sha256)
            return refuse(
                QStringLiteral("the embedded image %1 no longer matches the project (SHA-256 differs)")
                    .arg(i + 1));
        if (!image.path.isEmpty()) {
            const QString full = resolved(image.path, folder);
            QFile imageFile(full);
            if (!imageFile.open(QIODevice::ReadOnly))
                return refuse(
                    QStringLiteral("image %1 cannot be read: %2").arg(image.path, imageFile.errorString()));
            Sha256 sha;
            // The file is hashed in 1 MiB blocks so a large image is never held whole; an empty
            // read ends the loop, and a read error is told apart right after.
            for (;;) {
                const QByteArray block = imageFile.read(1 << 20);
                if (block.isEmpty())
                    break;
                sha.add(reinterpret_cast<const std::uint8_t*>(block.constData()), std::size_t(block.size()));
            }
            if (imageFile.error() != QFileDevice::NoError)
                return refuse(
                    QStringLiteral("image %1 cannot be read: %2").arg(image.path, imageFile.errorString()));
            if (QString::fromLatin1(sha.result().toHex()) != image.sha256)
                return refuse(QStringLiteral("image %1 no longer matches the project (SHA-256 differs)")
                                  .arg(image.path));
        }
        // Only an image that matched its hash is kept in the project.
        p.images.push_back(std::move(image));
    }
    // Unknown top-level keys are checked last, after every field was asked for; with an earlier
    // fault this adds nothing.
    top.checkUnknown();
    if (!top.firstFault().isEmpty())
        return refuse(top.firstFault());
    return p;
}

bool writeProject(const QString& path, const Project& project, QString* error)
{
    // Paths are made relative to the folder of the file written, which is the folder readProject
    // resolves them from.
    const QString folder = QFileInfo(path).absolutePath();
    QJsonObject top;
    top.insert(QStringLiteral("format"), QLatin1String(kFormatTag));
    top.insert(QStringLiteral("version"), Project::kVersion);
    top.insert(QStringLiteral("name"), project.name);
    top.insert(QStringLiteral("chip"), QJsonObject{{QStringLiteral("type"), project.chipType},
                                                   {QStringLiteral("manufacturer"), project.chipManufacturer},
                                                   {QStringLiteral("name"), project.chipName}});
    QJsonArray images;
    for (const ProjectImage& image : project.images) {
        QJsonObject o;
        // The hash of embedded bytes is recomputed, while a path image keeps the hash it already
        // has.
        if (image.path.isEmpty()) {
            o.insert(QStringLiteral("embedded"), QString::fromLatin1(image.embedded.toBase64()));
            o.insert(QStringLiteral("sha256"), sha256Hex(image.embedded));
        } else {
            QString p = image.path;
            if (QDir::isAbsolutePath(p)) {
                const QString relative = QDir(folder).relativeFilePath(p);
                // An absolute path is stored relative only when the image lies inside the
                // project's folder; a path reaching up with ".." or onto another drive stays
                // absolute.
                if (!relative.startsWith(QLatin1String("..")) && !QDir::isAbsolutePath(relative))
                    p = relative;
            }
            o.insert(QStringLiteral("path"), p);
            o.insert(QStringLiteral("sha256"), image.sha256);
        }
        if (image.format)
            o.insert(QStringLiteral("format"), imageFormatText(*image.format));
        images.append(o);
    }
    top.insert(QStringLiteral("images"), images);
    const BufferSetting& b = project.bufferSetting;
    top.insert(QStringLiteral("buffer"), QJsonObject{{QStringLiteral("fileOffset"), qint64(b.fileOffset)},
                                                     {QStringLiteral("bufferOffset"), qint64(b.bufferOffset)},
                                                     {QStringLiteral("fill"), b.fillEnabled},
                                                     {QStringLiteral("fillValue"), int(b.fillValue)}});
    // Steps are always written as a list, never in the '|' text form.
    top.insert(QStringLiteral("auto"), QJsonArray::fromStringList(project.autoSteps));
    top.insert(QStringLiteral("includeOtp"), project.includeOtp);
    if (project.encoder) {
        const EncoderParams& e = *project.encoder;
        top.insert(QStringLiteral("encoder"), QJsonObject{{QStringLiteral("manuCode"), e.manuCode},
                                                          {QStringLiteral("seed"), e.seed},
                                                          {QStringLiteral("serial"), e.serial},
                                                          {QStringLiteral("sync"), e.sync},
                                                          {QStringLiteral("keygenType"), e.keygenType},
                                                          {QStringLiteral("baudRate"), e.baudRate},
                                                          {QStringLiteral("tripPoint"), e.tripPoint},
                                                          {QStringLiteral("autoShutdown"), e.autoShutdown},
                                                          {QStringLiteral("minFourTx"), e.minFourTx}});
    }
    const SerialRule& s = project.serial;
    QJsonObject serial{{QStringLiteral("kind"), kindText(s.kind)}};
    if (s.kind != SerialRule::Kind::None) {
        // For address 0x1f00, arg gives "1f00", the whole text becomes "0X1F00" after toUpper, and
        // replace restores "0x1F00"; Reader::number reads it back through its hex branch.
        serial.insert(QStringLiteral("address"), QStringLiteral("0x%1")
                                                     .arg(s.address, 0, 16)
                                                     .toUpper()
                                                     .replace(QLatin1String("0X"), QLatin1String("0x")));
        serial.insert(QStringLiteral("length"), s.length);
        serial.insert(QStringLiteral("format"), serialFormatName(s.format));
        if (s.kind == SerialRule::Kind::Counter) {
            // Past 2^53 a JSON number loses digits: such values are written as text.
            const auto number = [](std::uint64_t v) {
                // 2^53 itself is exact and stays a number; one more is written as decimal text and
                // read back by Reader::number's text branch.
                return v <= (std::uint64_t(1) << 53) ? QJsonValue(qint64(v)) : QJsonValue(QString::number(v));
            };
            serial.insert(QStringLiteral("start"), number(s.start));
            serial.insert(QStringLiteral("step"), number(s.step));
        } else {
            serial.insert(QStringLiteral("list"), s.listFile);
            serial.insert(QStringLiteral("column"), s.listColumn);
        }
        // An empty sequence is left out, which reads back as the same empty text.
        if (!s.sequence.isEmpty())
            serial.insert(QStringLiteral("sequence"), s.sequence);
    }
    top.insert(QStringLiteral("serial"), serial);
    QString why;
    // The rule is checked after building the JSON but before anything is written, so a bad rule
    // leaves the file unchanged.
    if (!validateSerialRule(s, &why))
        return fail(error, QStringLiteral("the project's serial is not valid: %1").arg(why));
    return replaceFile(path, QJsonDocument(top).toJson(QJsonDocument::Indented), QStringLiteral("project"),
                       error);
}

std::optional<QByteArray> projectBufferImage(const Project& project, const QString& projectFolder,
                                             std::uint32_t capacity, QString* error)
{
    // The buffer starts as the fill byte, or 0xFF with fill off, and is the chip's capacity in
    // size whatever the images hold.
    QByteArray out(qsizetype(capacity),
                   char(project.bufferSetting.fillEnabled ? project.bufferSetting.fillValue : 0xFF));
    BufferSetting setting = project.bufferSetting;
    // An offset equal to the capacity passes here; placing then copies nothing.
    if (setting.bufferOffset > capacity) {
        fail(error, QStringLiteral("the buffer offset 0x%1 is beyond the chip's %2 bytes")
                        .arg(setting.bufferOffset, 0, 16)
                        .arg(capacity));
        return std::nullopt;
    }
    bool first = true;
    for (const ProjectImage& image : project.images) {
        // An embedded image uses its bytes; a path image is read again from the project's folder,
        // since the file may have changed since the project was read.
        QByteArray bytes = image.embedded;
        QString name = QStringLiteral("the embedded image");
        if (!image.path.isEmpty()) {
            name = image.path;
            QFile file(resolved(image.path, projectFolder));
            if (!file.open(QIODevice::ReadOnly)) {
                fail(error,
                     QStringLiteral("image %1 cannot be read: %2").arg(image.path, file.errorString()));
                return std::nullopt;
            }
            bytes = file.readAll();
            if (file.error() != QFileDevice::NoError) {
                fail(error,
                     QStringLiteral("image %1 cannot be read: %2").arg(image.path, file.errorString()));
                return std::nullopt;
            }
        }
        // An empty hash skips the check; otherwise bytes that changed since the project was
        // written are refused before they reach the buffer.
        if (!image.sha256.isEmpty() && sha256Hex(bytes) != image.sha256) {
            fail(error, QStringLiteral("%1 no longer matches the project (SHA-256 differs)").arg(name));
            return std::nullopt;
        }
        const ImageFormat format =
            image.format.value_or(imageFormatOfContent(bytes.constData(), std::size_t(bytes.size()), true));
        ImageBuffer parsed;
        QString why;
        bool ok = true;
        if (format == ImageFormat::Binary) {
            ok = parsed.assign(ByteVector(bytes.begin(), bytes.end()));
            if (!ok)
                why = QStringLiteral("too large");
        } else {
            // The record readers take a device, so the bytes in memory are wrapped in a QBuffer.
            QBuffer device(&bytes);
            device.open(QIODevice::ReadOnly);
            ok = format == ImageFormat::IntelHex ? readIntelHex(device, name, parsed, &why)
                                                 : readSRecord(device, name, parsed, &why);
        }
        if (!ok) {
            fail(error, QStringLiteral("%1 cannot be read: %2").arg(name, why));
            return std::nullopt;
        }
        // An image that parsed to nothing skips this check; otherwise a file offset at or past its
        // end is refused rather than placing nothing.
        if (!parsed.empty() && setting.fileOffset >= parsed.length()) {
            fail(error, QStringLiteral("the file offset 0x%1 is beyond the end of %2 (%3 bytes)")
                            .arg(setting.fileOffset, 0, 16)
                            .arg(name)
                            .arg(parsed.length()));
            return std::nullopt;
        }
        auto* buffer = reinterpret_cast<std::uint8_t*>(out.data());
        // The first image and any binary image are placed whole, gaps included; a later record
        // file is placed only where it holds records.
        if (first || format == ImageFormat::Binary) {
            placeImage(parsed, setting, buffer, capacity);
        } else {
            // A later record file goes over the images before it only where it has records: its
            // gaps leave their bytes.
            placeRecords(parsed, setting, buffer, capacity);
        }
        // Later images reuse the same setting with fill off, so they never reset bytes placed by
        // the images before them.
        setting.fillEnabled = false; // the images after the first go over it
        first = false;
    }
    return out;
}

} // namespace kq
