#pragma once

#include <QString>

#include <cstdint>

namespace kq {

class SettingsStore;

/// The display settings of the hex editor. Colours are 0x00BBGGRR (blue in the high byte), the
/// form the settings file keeps them in.
struct HexEditorSettings
{
    int columns = 16;
    int sectionSize = 8;
    /// Hex digits per unit: 2 BYTE, 4 WORD, 8 DWORD.
    int unitDigits = 2;
    bool showAddress = true;
    /// 4 or 8; buffers above 64 KiB always show 8.
    int addressDigits = 8;
    bool showAscii = true;
    bool showUnicode = true;
    std::uint32_t addressBack = 0xE4E4E4;
    std::uint32_t addressFore = 0x808080;
    std::uint32_t dataBack = 0xFFFFFF;
    std::uint32_t dataFore = 0x408000;
    std::uint32_t asciiBack = 0xFFFFFF;
    std::uint32_t asciiFore = 0x800080;

    int bytesPerUnit() const { return unitDigits / 2; }
    bool operator==(const HexEditorSettings&) const = default;
};

/// The settings of section "Edit" as read over current: each key that is missing or malformed
/// falls back to its defaults (a "|" list with the wrong number of parts falls back whole), and a
/// unit or address width other than the allowed ones leaves current's value. With useDefaults the
/// file is not read at all and the defaults come back.
HexEditorSettings readEditorSettings(const SettingsStore& store, bool useDefaults,
                                     const HexEditorSettings& current = HexEditorSettings());

/// Writes all five keys of section "Edit". Returns false when the file could not be written.
bool writeEditorSettings(const SettingsStore& store, const HexEditorSettings& settings);

/// A decimal setting number as the file is read: leading blanks, an optional sign, then the
/// leading digits; text without digits is 0.
long long settingNumber(const QString& text);
/// A hexadecimal setting colour: leading digits in either case, masked to 24 bits; no digits is 0.
std::uint32_t settingColour(const QString& text);
/// A colour written as the file does: upper-case hex without leading zeros ("FF" for pure red).
QString settingColourText(std::uint32_t colour);
/// The colour as the page shows it: "#" and red, green, blue in upper-case hex ("#FF0000").
QString colourRgbText(std::uint32_t colour);

} // namespace kq
