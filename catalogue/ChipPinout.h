#pragma once

#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <utility>

namespace kq {

/// What a pin does, as far as the pinout picture tells it apart by colour.
enum class PinRole
{
    Signal,
    Power,
    Ground,
    ActiveLow,
};

/// How one pin's name is shown: the text without the active-low mark, its role and its colour.
struct PinLabel
{
    QString text;
    PinRole role = PinRole::Signal;
    /// 0xRRGGBB
    std::uint32_t rgb = 0x000000;
    /// Active-low signals are drawn with a line over the text.
    bool overline = false;
};

/// Pin names 1 to 8 of the socket for a chip type (exact, case-sensitive type text); eight empty
/// names for a type that has no table.
std::array<QString, 8> pinNamesOf(const QString& typeName);

/// The label of a pin name: "VCC"/"VDD" power in red, "GND"/"VSS" ground in green, a name beginning
/// with "/" active-low in blue without its "/", anything else black.
PinLabel pinLabelOf(const QString& name);

/// Where pin names sit in a W x H picture: pins 1-4 top to bottom in the left column (text
/// right-aligned), pins 8-5 top to bottom in the right column (text left-aligned). The columns take
/// the outer 32% of the width on each side, so the package drawn between them is never covered.
class PinoutLayout
{
public:
    static constexpr int kTextHeight = 14;

    PinoutLayout(int width, int height) : m_width(width), m_height(height) {}

    /// The text box of pin 1..8.
    QRect textBox(int pin) const;
    /// Whether pin 1..8 is in the left column (its text right-aligned).
    static bool leftColumn(int pin) { return pin >= 1 && pin <= 4; }
    /// The overline of a text textWidth pixels wide in pin's box: first and last x (inclusive),
    /// on the box's top edge. Left column: from 2 pixels inside the right edge leftwards; right
    /// column: from 1 pixel left of the box rightwards.
    std::pair<int, int> overlineSpan(int pin, int textWidth) const;
    /// The package body between the two columns, as tall as the pin rows plus a margin.
    QRect packageBody() const;

    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    /// Row 0..3 from the top.
    QRect rowBox(int row, bool left) const;

    int m_width;
    int m_height;
};

} // namespace kq
