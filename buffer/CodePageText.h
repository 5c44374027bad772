#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cstdint>
#include <vector>

namespace kq {

/// The legacy code page of the hex editor's text pane: GBK for Simplified Chinese, Big5 for
/// Traditional Chinese, Windows-1252 for every other language, through Qt's converters.
///
/// In a double-byte code page a byte of 0x80 or above that is not a trail byte leads a pair with
/// the byte after it, which may lie in the next row. Where a pair starts depends on what comes
/// before, so a view that starts in the middle of the buffer finds its footing from a bounded
/// look-back (pairOpenAt): a byte below 0x80 always ends a pair or stands alone, so the walk starts
/// after the last such byte. In a run of high bytes longer than kLookBack the pairs are taken to
/// start at even offsets, so the state at any offset depends only on the kLookBack bytes before
/// it, and every scroll position shows the same characters.
class CodePageText
{
public:
    /// How far back the walk looks for its footing.
    static constexpr std::uint64_t kLookBack = 65536;

    /// The code page's name for an interface language name ("Simplified Chinese" gives "GBK").
    static QByteArray codePageForLanguage(const QString& languageName);

    explicit CodePageText(const QByteArray& codePage = QByteArrayLiteral("windows-1252"));

    const QByteArray& codePage() const { return m_codePage; }
    bool isDoubleByte() const { return m_doubleByte; }

    /// One text-pane cell.
    struct Cell
    {
        QString text;
        /// The second cell of a pair: its character is drawn right-aligned (it straddles the
        /// boundary between the two cells).
        bool trail = false;
        /// The first cell of a pair.
        bool lead = false;
    };

    /// The cells of count bytes from offset on, of data (size bytes). With unicode off, every
    /// byte of 0x80 or above shows ".". Nothing is read at or beyond size: a lead byte in the
    /// last position shows ".".
    std::vector<Cell> cells(const std::uint8_t* data, std::uint64_t size, std::uint64_t offset,
                            std::uint64_t count, bool unicode) const;

    /// Whether the byte at offset is the second byte of a pair (double-byte code pages only).
    bool pairOpenAt(const std::uint8_t* data, std::uint64_t size, std::uint64_t offset) const;

    /// Where the walk over the bytes stands before one byte.
    struct WalkState
    {
        /// The next byte is the second byte of a pair.
        bool open = false;
        /// High bytes (0x80 or above) right before it.
        std::uint64_t run = 0;
    };
    enum class Role
    {
        Single,
        Lead,
        Trail
    };
    /// The state before the byte at offset, from at most kLookBack + 1 bytes before it.
    WalkState footing(const std::uint8_t* data, std::uint64_t offset) const;
    /// The role of byte b at offset i, moving the state past it.
    static Role step(WalkState& state, std::uint8_t b, std::uint64_t i);

    /// The bytes of text in this code page; empty when a character has no encoding here.
    QByteArray encode(const QString& text) const;
    /// The text of bytes in this code page.
    QString decode(const QByteArray& bytes) const;

private:
    QByteArray m_codePage;
    bool m_doubleByte = false;
    /// The characters of the 128 high bytes in a single-byte code page.
    QString m_high;
};

} // namespace kq
