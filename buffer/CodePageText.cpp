/*
 * Renders buffer bytes as text-pane cells in a chosen code page and converts text to and from that
 * code page. Single-byte code pages decode the 128 high bytes once into m_high and look cells up
 * there; double-byte code pages replay step from the state that footing gives and decode each lead
 * and trail pair together. encode and decode go straight through Qt's converters for m_codePage.
 */
#include "buffer/CodePageText.h"

namespace kq {
namespace {

QString singleCell(std::uint8_t b)
{
    // Control bytes and 0x7F show "."; other bytes below 0x80 are their own Latin-1 character.
    return b < 0x20 || b == 0x7F ? QStringLiteral(".") : QString(QChar(char16_t(b)));
}

bool printable(const QString& s)
{
    // A decoded pair of more than one UTF-16 unit, or the replacement character, counts as
    // unprintable.
    return s.size() == 1 && s[0].isPrint() && s[0] != QChar(QChar::ReplacementCharacter);
}

} // namespace

QByteArray CodePageText::codePageForLanguage(const QString& languageName)
{
    const QString name = languageName.toLower();
    // The English words are matched in lower case, the native names as given.
    if (name.contains(QLatin1String("simplified")) || languageName.contains(QStringLiteral("简体")))
        return QByteArrayLiteral("GBK");
    if (name.contains(QLatin1String("traditional")) || languageName.contains(QStringLiteral("繁體")))
        return QByteArrayLiteral("Big5");
    return QByteArrayLiteral("windows-1252");
}

CodePageText::CodePageText(const QByteArray& codePage) : m_codePage(codePage)
{
    QStringDecoder probe(m_codePage.constData());
    // A code page name Qt cannot convert falls back to Windows-1252.
    if (!probe.isValid()) {
        m_codePage = QByteArrayLiteral("windows-1252");
        probe = QStringDecoder(m_codePage.constData());
    }
    m_doubleByte = m_codePage != "windows-1252" && m_codePage != "ISO-8859-1";
    if (!m_doubleByte) {
        QByteArray high(128, '\0');
        for (int i = 0; i < 128; ++i)
            high[i] = char(0x80 + i);
        m_high = probe.isValid() ? probe.decode(high) : QString();
        // A decoder that did not give exactly one character per byte is replaced by Latin-1, so
        // m_high[b - 0x80] stays in range.
        if (m_high.size() != 128)
            m_high = QString::fromLatin1(high);
    }
}

CodePageText::Role CodePageText::step(WalkState& state, std::uint8_t b, std::uint64_t i)
{
    state.run = b >= 0x80 ? state.run + 1 : 0;
    Role role;
    // Example: bytes 41 B0 A1 C4 at offsets 0 to 3 give Single, Lead, Trail, Lead; a byte below
    // 0x80 right after a lead still becomes its trail.
    if (state.run > kLookBack)
        role = i % 2 == 0 ? Role::Lead : Role::Trail;
    else if (state.open)
        role = Role::Trail;
    else
        role = b >= 0x80 ? Role::Lead : Role::Single;
    state.open = role == Role::Lead;
    return role;
}

CodePageText::WalkState CodePageText::footing(const std::uint8_t* data, std::uint64_t offset) const
{
    WalkState state;
    if (!m_doubleByte || offset == 0)
        return state;
    std::uint64_t start = offset;
    const std::uint64_t floor = offset > kLookBack + 1 ? offset - kLookBack - 1 : 0;
    // The walk backs over high bytes only: a low byte never leads, so the state right after it is
    // closed with run 0, the same as a fresh WalkState.
    while (start > floor && data[start - 1] >= 0x80)
        --start;
    if (start == floor && floor > 0) {
        // kLookBack + 1 high bytes and more: a long run, where pairs start at even offsets.
        state.run = kLookBack + 1;
        // In such a run pairs start at even offsets, so the byte at an odd offset is the trail of
        // the pair before it.
        state.open = offset % 2 == 1;
        return state;
    }
    for (std::uint64_t i = start; i < offset; ++i)
        step(state, data[i], i);
    return state;
}

bool CodePageText::pairOpenAt(const std::uint8_t* data, std::uint64_t size, std::uint64_t offset) const
{
    return offset <= size && footing(data, offset).open;
}

std::vector<CodePageText::Cell> CodePageText::cells(const std::uint8_t* data, std::uint64_t size,
                                                    std::uint64_t offset, std::uint64_t count,
                                                    bool unicode) const
{
    std::vector<Cell> out;
    out.reserve(std::size_t(count));
    // An offset at or past size gives no byte cells, only the padding below.
    const std::uint64_t end = offset < size ? std::min(size, offset + count) : offset;
    if (!unicode || !m_doubleByte) {
        for (std::uint64_t i = offset; i < end; ++i) {
            const std::uint8_t b = data[i];
            if (b < 0x80)
                out.push_back({singleCell(b)});
            else if (!unicode)
                out.push_back({QStringLiteral(".")});
            else {
                const QString c(m_high[b - 0x80]);
                out.push_back({printable(c) ? c : QStringLiteral(".")});
            }
        }
    } else if (offset < size) {
        WalkState state = footing(data, offset);
        const auto pairText = [&](std::uint64_t lead) {
            const char pair[2] = {char(data[lead]), char(data[lead + 1])};
            QStringDecoder decoder(m_codePage.constData());
            const QString text = decoder.decode(QByteArrayView(pair, 2));
            return printable(text) ? text : QStringLiteral(".");
        };
        for (std::uint64_t i = offset; i < end; ++i) {
            switch (step(state, data[i], i)) {
            case Role::Single:
                out.push_back({singleCell(data[i])});
                break;
            case Role::Lead:
                if (i + 1 >= size)
                    out.push_back({QStringLiteral(".")});
                else
                    out.push_back({pairText(i), false, true});
                break;
            case Role::Trail:
                // A trail at the view's first byte still shows its pair: footing opens a pair only
                // when offset is above 0, so i - 1 lies in the buffer.
                out.push_back({pairText(i - 1), true, false});
                break;
            }
        }
    }
    // Cells past the data are blanks, so the row always holds count cells.
    while (out.size() < count)
        out.push_back({QStringLiteral(" ")});
    return out;
}

QByteArray CodePageText::encode(const QString& text) const
{
    QStringEncoder encoder(m_codePage.constData());
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError() || bytes.isEmpty())
        return {};
    // Some converters put '?' for a character they cannot encode, without an error.
    if (bytes.contains('?') && !text.contains(QLatin1Char('?')))
        return {};
    return bytes;
}

QString CodePageText::decode(const QByteArray& bytes) const
{
    QStringDecoder decoder(m_codePage.constData());
    return decoder.decode(bytes);
}

} // namespace kq
