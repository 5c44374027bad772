// Setting.ini: IniDocument on any text, SettingsStore reading and writing any bytes in memory, and,
// for one input in kFileShare, the same write through a real file, which must agree with it.
//
// Input: one selector byte, then the file. The selector picks the key written and the value,
// which is a slice of the file text so that it can hold anything a file can.

#include "FuzzSupport.h"

#include "settings/IniDocument.h"
#include "settings/SettingsStore.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <utility>

using namespace kq;
using kq::fuzz::require;

namespace {

// The share of inputs that also go through a real file: a write there costs a temporary file, a
// rename and several reads, ten times the checks in memory.
constexpr unsigned kFileShare = 32;

using Probe = std::pair<const char*, const char*>;
// Keys of the real file, plus spellings that differ only in letter case.
constexpr std::array<Probe, 8> kProbes = {{
    {"Setting", "Language"},
    {"Setting", "Sound"},
    {"Setting", "Auto"},
    {"Edit", "Columns"},
    {"HOPPING_CODE_HCS301", "SEED"},
    {"setting", "RECENT"},
    {"EDIT", "data"},
    {"New Section", "Key"},
}};

// What a read of a missing key gives here.
QString missing()
{
    return QStringLiteral("<missing>");
}

// The probes' names as strings, made once: every input looks them up dozens of times.
const std::array<std::pair<QString, QString>, kProbes.size()>& probeNames()
{
    static const auto names = [] {
        std::array<std::pair<QString, QString>, kProbes.size()> n;
        for (std::size_t i = 0; i < kProbes.size(); ++i)
            n[i] = {QLatin1String(kProbes[i].first), QLatin1String(kProbes[i].second)};
        return n;
    }();
    return names;
}

// p is one of kProbes.
const QString& section(const Probe& p)
{
    return probeNames()[std::size_t(&p - kProbes.data())].first;
}
const QString& key(const Probe& p)
{
    return probeNames()[std::size_t(&p - kProbes.data())].second;
}

bool sameProbe(const Probe& a, const Probe& b)
{
    return section(a).compare(section(b), Qt::CaseInsensitive) == 0 &&
           key(a).compare(key(b), Qt::CaseInsensitive) == 0;
}

QString written(QString value)
{
    value.replace(QLatin1String("\r\n"), QLatin1String(" "));
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value.trimmed();
}

void checkDocument(const QString& text, const Probe& target, const QString& value)
{
    IniDocument doc(text);
    const QString once = doc.toText();
    require(IniDocument(once).toText() == once, "an INI text does not survive a second round");

    std::array<QString, kProbes.size()> before;
    for (std::size_t i = 0; i < kProbes.size(); ++i)
        before[i] = doc.value(section(kProbes[i]), key(kProbes[i]));

    doc.setValue(section(target), key(target), value);
    bool found = false;
    require(doc.value(section(target), key(target), &found) == written(value) && found,
            "a written value does not read back");
    for (std::size_t i = 0; i < kProbes.size(); ++i) {
        if (!sameProbe(kProbes[i], target))
            require(doc.value(section(kProbes[i]), key(kProbes[i])) == before[i],
                    "a write changed another key");
    }
    require(IniDocument(doc.toText()).value(section(target), key(target)) == written(value),
            "a written value does not survive the text");
}

/// The file's lines without their line ends.
QList<QByteArrayView> linesOf(QByteArrayView file)
{
    QList<QByteArrayView> lines(file.count('\n') + file.count('\r') + 1);
    QByteArrayView* out = lines.data(); // through a pointer: an append checks for room every time
    qsizetype start = 0;
    qsizetype lf = file.indexOf('\n');
    qsizetype cr = file.indexOf('\r');
    while (start < file.size()) {
        // Each searched again only once passed: a search to the end for every line is quadratic.
        if (lf >= 0 && lf < start)
            lf = file.indexOf('\n', start);
        if (cr >= 0 && cr < start)
            cr = file.indexOf('\r', start);
        const qsizetype end = lf < 0 ? cr : cr < 0 ? lf : std::min(lf, cr);
        if (end < 0)
            break;
        *out++ = file.sliced(start, end - start);
        start = end + (end == cr && end + 1 < file.size() && file[end + 1] == '\n' ? 2 : 1);
    }
    if (start < file.size())
        *out++ = file.sliced(start);
    lines.resize(out - lines.constData());
    return lines;
}

/// A write changes one run of lines: all lines of the old file but one at most stay as they were,
/// before and after it.
void checkKeptLines(const QByteArray& before, const QByteArray& after)
{
    const QList<QByteArrayView> old = linesOf(before);
    const QList<QByteArrayView> now = linesOf(after);
    qsizetype head = 0;
    while (head < old.size() && head < now.size() && old[head] == now[head])
        ++head;
    qsizetype tail = 0;
    while (tail < old.size() - head && tail < now.size() - head &&
           old[old.size() - 1 - tail] == now[now.size() - 1 - tail])
        ++tail;
    require(head + tail + 1 >= old.size(), "a write lost lines it did not change");
}

/// The store's reading and writing on the bytes of a file, in memory.
QByteArray checkStoreBytes(const QByteArray& file, const Probe& target, const QString& value)
{
    const IniDocument doc = SettingsStore::parse(file);
    std::array<QString, kProbes.size()> before;
    for (std::size_t i = 0; i < kProbes.size(); ++i) {
        before[i] = SettingsStore::valueIn(doc, section(kProbes[i]), key(kProbes[i]), missing());
        require(before[i].size() <= kMaxSettingLength, "a read is longer than the limit");
        require(!fuzz::hasLoneSurrogate(before[i]), "a read returned invalid UTF-16");
    }

    const QByteArray after = SettingsStore::writtenTo(file, section(target), key(target), value);
    checkKeptLines(file, after);
    const IniDocument changed = SettingsStore::parse(after);
    require(SettingsStore::valueIn(changed, section(target), key(target)) ==
                cutText(written(value), kMaxSettingLength),
            "a stored value does not read back");
    for (std::size_t i = 0; i < kProbes.size(); ++i) {
        if (!sameProbe(kProbes[i], target))
            require(SettingsStore::valueIn(changed, section(kProbes[i]), key(kProbes[i]), missing()) ==
                        before[i],
                    "a stored write changed another key");
    }
    return after;
}

/// The same write through a real file: it must read what the bytes read and store what they store.
void checkStoreFile(const QByteArray& file, const QByteArray& after, const Probe& target,
                    const QString& value)
{
    const QString path = fuzz::scratchFolder() + QLatin1String("/Setting.ini");
    fuzz::writeFile(path, file);
    const SettingsStore store(path);
    require(store.read(section(target), key(target), missing()) ==
                SettingsStore::valueIn(SettingsStore::parse(file), section(target), key(target), missing()),
            "a read of the file differs from a read of its bytes");
    require(store.write(section(target), key(target), value), "a write to the scratch folder failed");
    QFile stored(path);
    require(stored.open(QIODevice::ReadOnly | QIODevice::Unbuffered), "the written file cannot be read");
    require(stored.readAll() == after, "a write to the file differs from a write to its bytes");
    require(store.read(section(target), key(target)) == cutText(written(value), kMaxSettingLength),
            "a stored value does not read back from the file");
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
    const std::uint8_t selector = data[0];
    const QByteArray file = fuzz::rawBytes(data + 1, size - 1);
    const QString text = QString::fromUtf8(file);
    const Probe& target = kProbes[selector % kProbes.size()];
    // Whole characters, as every value the program writes is: the cut never splits a surrogate pair.
    qsizetype cut = text.isEmpty() ? 0 : (selector >> 3) * text.size() / 32;
    if (cut < text.size() && text.at(cut).isLowSurrogate())
        ++cut;
    qsizetype length = std::min<qsizetype>(1200, text.size() - cut);
    if (length > 0 && text.at(cut + length - 1).isHighSurrogate())
        --length;
    const QString value = text.mid(cut, length);

    checkDocument(text, target, value);
    const QByteArray after = checkStoreBytes(file, target, value);
    if (fuzz::sampled(data, size, kFileShare))
        checkStoreFile(file, after, target, value);
    return 0;
}
