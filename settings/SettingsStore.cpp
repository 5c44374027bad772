#include "settings/SettingsStore.h"

#include "settings/AppPaths.h"
#include "settings/IniDocument.h"
#include "settings/SaveFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QStringDecoder>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#else
#include <QLockFile>

#include <memory>
#endif

Q_LOGGING_CATEGORY(lcSettings, "kq.settings")

namespace kq {
namespace {

// One lock for every settings file of the process: a read never sees half a write of another
// thread, and two writers never lose each other's change.
QMutex g_fileLock;

const QByteArray kUtf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

QByteArray readBytes(const QString& path, bool* ok = nullptr)
{
    // Unbuffered: the file is read whole at once, a buffer in between would only be copied.
    QFile f(path);
    const bool opened = f.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QByteArray bytes = opened ? f.readAll() : QByteArray();
    if (ok)
        *ok = (opened && f.error() == QFileDevice::NoError) || !f.exists();
    return bytes;
}

/// An exclusive advisory lock on the folder of a settings file, held while the file is read,
/// changed and replaced. Every program's writes take it, so two programs never both replace the
/// file starting from the same old copy (the second would throw away the first one's change).
/// On Unix it is flock() on the folder itself: no lock file to leave behind or to create in a
/// folder that cannot be written, and the lock ends with the process, however that ends.
class FolderLock
{
public:
    explicit FolderLock(const QString& folder)
    {
#ifdef Q_OS_UNIX
        m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno == EINTR)
                continue;
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(m_fd);
            m_fd = -1;
            return;
        }
#else
        m_lock = std::make_unique<QLockFile>(folder + QLatin1String("/.settings.lock"));
        if (!m_lock->lock()) {
            m_error = QStringLiteral("cannot lock the folder");
            m_lock.reset();
        }
#endif
    }
    ~FolderLock()
    {
#ifdef Q_OS_UNIX
        if (m_fd >= 0)
            ::close(m_fd); // closing the last descriptor releases the lock
#endif
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool locked() const
    {
        return m_error.isEmpty();
    }
    const QString& error() const
    {
        return m_error;
    }

private:
#ifdef Q_OS_UNIX
    int m_fd = -1;
#else
    std::unique_ptr<QLockFile> m_lock;
#endif
    QString m_error;
};

IniDocument parseFile(const QByteArray& bytes)
{
    const QByteArrayView body =
        bytes.startsWith(kUtf8Bom) ? QByteArrayView(bytes).sliced(kUtf8Bom.size()) : QByteArrayView(bytes);
    return IniDocument(QString::fromUtf8(body));
}

QString lookUp(const IniDocument& doc, const QString& section, const QString& key, const QString& def)
{
    bool found = false;
    const QString v = doc.value(section, key, &found);
    return found ? cutText(v, kMaxSettingLength) : def;
}

// The last parse of each settings file (guarded by g_fileLock). Starting the program reads dozens of
// settings; without it each would read and parse the whole file again.
struct ParsedFile
{
    qint64 size = -1;
    qint64 modified = 0; // ms since the epoch
    IniDocument doc;
};
QHash<QString, ParsedFile> g_parsed;
// A file changed this little before it was parsed may change again within the same file time
// (FAT keeps 2 s), so its parse is not kept.
constexpr qint64 kSettledMs = 3000;
constexpr qsizetype kMaxParsedFiles = 16;

IniDocument currentDocument(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        g_parsed.remove(path);
        return {};
    }
    const qint64 size = info.size();
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    const auto it = g_parsed.constFind(path);
    if (it != g_parsed.cend() && it->size == size && it->modified == modified)
        return it->doc;

    const QByteArray bytes = readBytes(path);
    IniDocument doc = parseFile(bytes);
    // A file replaced between the look at its time and the read may not match the time; kept under
    // that time it would only be parsed again, as the next look finds a different one.
    if (bytes.size() == size && modified < QDateTime::currentMSecsSinceEpoch() - kSettledMs) {
        if (g_parsed.size() >= kMaxParsedFiles && !g_parsed.contains(path))
            g_parsed.clear();
        g_parsed.insert(path, ParsedFile{size, modified, doc});
    } else {
        g_parsed.remove(path);
    }
    return doc;
}

/// The file's lines as stored, each with its own line end (none on an unended last line).
QList<QByteArrayView> splitLines(QByteArrayView bytes)
{
    QList<QByteArrayView> lines(bytes.count('\n') + bytes.count('\r') + 1);
    QByteArrayView* out = lines.data(); // through a pointer: an append checks for room every time
    qsizetype start = 0;
    qsizetype lf = bytes.indexOf('\n');
    qsizetype cr = bytes.indexOf('\r');
    while (start < bytes.size()) {
        if (lf >= 0 && lf < start)
            lf = bytes.indexOf('\n', start);
        if (cr >= 0 && cr < start)
            cr = bytes.indexOf('\r', start);
        qsizetype end = lf;
        // A CR ends a line of its own unless an LF follows it.
        if (cr >= 0 && (lf < 0 || cr < lf))
            end = cr + 1 < bytes.size() && bytes[cr + 1] == '\n' ? cr + 1 : cr;
        if (end < 0)
            break;
        *out++ = bytes.sliced(start, end + 1 - start);
        start = end + 1;
    }
    if (start < bytes.size())
        *out++ = bytes.sliced(start);
    lines.resize(out - lines.constData());
    return lines;
}

QByteArrayView lineEndOf(QByteArrayView line)
{
    if (line.endsWith("\r\n"))
        return line.last(2);
    if (line.endsWith('\n') || line.endsWith('\r'))
        return line.last(1);
    return {};
}

/// The file with one value written. Only the lines the change touches are written anew: every
/// other line keeps its bytes, its line end and any bytes that are not UTF-8 (a file written by
/// another program in another encoding), so a write never damages what it did not mean to change.
/// before is parseFile(file): decoded as a whole, as a read decodes it, so that the write sees the
/// lines a read sees.
QByteArray withValue(const QByteArray& file, const IniDocument& before, const QString& section,
                     const QString& key, const QString& value)
{
    const bool bom = file.startsWith(kUtf8Bom);
    const QByteArrayView body = bom ? QByteArrayView(file).sliced(kUtf8Bom.size()) : QByteArrayView(file);
    const QList<QByteArrayView> raw = splitLines(body);
    IniDocument after = before;
    after.setValue(section, key, value);
    // Line ends are ASCII, so decoding keeps every one of them; should that ever not hold, the
    // whole text is written as decoded rather than guessing which bytes belong to which line.
    if (before.lineCount() != raw.size())
        return (bom ? kUtf8Bom : QByteArray()) + after.toText().toUtf8();

    // The change is one run of lines: keep the equal lines before and after it as they were.
    const qsizetype oldCount = before.lineCount();
    const qsizetype newCount = after.lineCount();
    qsizetype head = 0;
    while (head < oldCount && head < newCount && before.line(head) == after.line(head))
        ++head;
    qsizetype tail = 0;
    while (tail < oldCount - head && tail < newCount - head &&
           before.line(oldCount - 1 - tail) == after.line(newCount - 1 - tail))
        ++tail;

    QByteArrayView eol = raw.isEmpty() ? QByteArrayView() : lineEndOf(raw.first());
    if (eol.isEmpty())
        eol = "\n";
    QList<QByteArray> changed;
    qsizetype size = file.size();
    for (qsizetype i = head; i < newCount - tail; ++i) {
        changed << after.line(i).toUtf8();
        changed.last().append(eol);
        size += changed.last().size();
    }
    QList<QByteArrayView> lines = raw.first(head);
    for (const QByteArray& c : std::as_const(changed))
        lines << c;
    lines << raw.last(tail);

    QByteArray out;
    out.reserve(size + kUtf8Bom.size() + 1);
    if (bom)
        out.append(kUtf8Bom);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        out.append(lines[i]);
        if (i + 1 == lines.size())
            break;
        if (lineEndOf(lines[i]).isEmpty())
            out.append(eol);
        // A lone CR before a line that starts with LF would read back as one CRLF line end.
        if (out.endsWith('\r') && lines[i + 1].startsWith('\n'))
            out.append('\n');
    }
    return out;
}

} // namespace

SettingsStore::SettingsStore(QString filePath) : m_path(std::move(filePath)) {}

bool SettingsStore::exists() const
{
    return QFileInfo::exists(m_path);
}

QString SettingsStore::read(const QString& section, const QString& key, const QString& def) const
{
    IniDocument doc;
    {
        QMutexLocker lock(&g_fileLock);
        doc = currentDocument(m_path);
    }
    return lookUp(doc, section, key, def);
}

IniDocument SettingsStore::parse(const QByteArray& file)
{
    return parseFile(file);
}

QString SettingsStore::valueIn(const IniDocument& doc, const QString& section, const QString& key,
                               const QString& def)
{
    return lookUp(doc, section, key, def);
}

QByteArray SettingsStore::writtenTo(const QByteArray& file, const QString& section, const QString& key,
                                    const QString& value)
{
    return withValue(file, parseFile(file), section, key, value);
}

bool SettingsStore::write(const QString& section, const QString& key, const QString& value) const
{
    return update(section, key, QString(),
                  [&value](const QString&) { return std::optional<QString>(value); });
}

bool SettingsStore::update(const QString& section, const QString& key, const QString& def,
                           const Change& change, QString* error) const
{
    const auto fail = [this, error](const QString& why) {
        const QString text = QStringLiteral("cannot write the settings file %1: %2").arg(m_path, why);
        qCWarning(lcSettings).noquote() << text;
        if (error)
            *error = text;
        return false;
    };

    QMutexLocker lock(&g_fileLock);
    const QString folder = QFileInfo(m_path).absolutePath();
    QDir().mkpath(folder);
    const FolderLock folderLock(folder);
    if (!folderLock.locked())
        return fail(QStringLiteral("cannot lock its folder: %1").arg(folderLock.error()));

    bool readable = false;
    const QByteArray before = readBytes(m_path, &readable);
    // A file that is there but cannot be read would be replaced by this one value alone.
    if (!readable)
        return fail(QStringLiteral("it cannot be read"));
    const IniDocument doc = parseFile(before);
    const std::optional<QString> next = change(lookUp(doc, section, key, def));
    if (!next)
        return true;
    const QByteArray text = withValue(before, doc, section, key, *next);
    // Rewriting a file with the bytes it already holds (a start-up that stores the same language
    // again) would only cost a flush to the disk.
    if (text == before && QFileInfo::exists(m_path))
        return true;

    g_parsed.remove(m_path);
    QString why;
    if (!replaceFile(m_path, text, QStringLiteral("cannot write the settings file %1").arg(m_path), &why)) {
        qCWarning(lcSettings).noquote() << why;
        if (error)
            *error = why;
        return false;
    }
    return true;
}

QString cutText(const QString& text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text;
    if (maxLength > 0 && text.at(maxLength - 1).isHighSurrogate() && text.at(maxLength).isLowSurrogate())
        --maxLength;
    return text.left(maxLength);
}

QString settingsFilePath()
{
    return configFolder() + QLatin1String("/Setting.ini");
}

SettingsStore settingsStore()
{
    return SettingsStore(settingsFilePath());
}

QString readSetting(const QString& section, const QString& key, const QString& def)
{
    return settingsStore().read(section, key, def);
}

bool writeSetting(const QString& section, const QString& key, const QString& value)
{
    return settingsStore().write(section, key, value);
}

QStringList splitSetting(const QString& value, bool keepEmpty)
{
    QStringList items;
    // An empty value is an empty list, not a list of one empty item.
    if (value.trimmed().isEmpty())
        return items;
    for (const QString& part : value.split(QLatin1Char('|'))) {
        const QString item = part.trimmed();
        if (!item.isEmpty() || keepEmpty)
            items << item;
    }
    return items;
}

} // namespace kq
