/*
 * Gives a chip type's eight pin names from a fixed table and turns each name into a coloured
 * label. PinoutLayout places the labels and the package outline by integer fractions of the
 * picture's size, rounding down.
 */
#include "catalogue/ChipPinout.h"

namespace kq {

namespace {

struct PinTable
{
    const char* typeName;
    std::array<const char*, 8> names;
};

// The socket wiring per family, pin 1 to pin 8. 25 EEPROMs and SPI flash share the SPI pinout.
constexpr std::array kPinTables = {
    PinTable{"HOPPING CODE", {"S0", "S1", "S2", "S3", "VSS", "PWM", "/LED", "VDD"}},
    PinTable{"24 EEPROM", {"A0", "A1", "A2", "VSS", "SDA", "SCL", "/WP", "VCC"}},
    PinTable{"93 EEPROM", {"/CS", "SK", "DI", "DO", "GND", "ORG", "DC", "VCC"}},
    PinTable{"25 EEPROM", {"/CS", "MISO", "/WP", "GND", "MOSI", "CLK", "/HOLD", "VCC"}},
    PinTable{"SPI FLASH", {"/CS", "MISO", "/WP", "GND", "MOSI", "CLK", "/HOLD", "VCC"}},
};

constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGreen = 0x008000;
constexpr std::uint32_t kBlue = 0x0000FF;
constexpr std::uint32_t kBlack = 0x000000;

} // namespace

std::array<QString, 8> pinNamesOf(const QString& typeName)
{
    std::array<QString, 8> names;
    // The first matching table wins; an unknown type leaves eight empty strings.
    for (const PinTable& table : kPinTables) {
        if (typeName == QLatin1String(table.typeName)) {
            for (std::size_t i = 0; i < names.size(); ++i)
                names[i] = QString::fromLatin1(table.names[i]);
            break;
        }
    }
    return names;
}

PinLabel pinLabelOf(const QString& name)
{
    PinLabel label;
    label.text = name;
    // Power and ground names are checked before the '/' prefix; "/CS" becomes text "CS", blue,
    // overlined.
    if (name == QLatin1String("VCC") || name == QLatin1String("VDD")) {
        label.role = PinRole::Power;
        label.rgb = kRed;
    } else if (name == QLatin1String("GND") || name == QLatin1String("VSS")) {
        label.role = PinRole::Ground;
        label.rgb = kGreen;
    } else if (name.startsWith(QLatin1Char('/'))) {
        label.role = PinRole::ActiveLow;
        label.rgb = kBlue;
        label.text = name.mid(1);
        label.overline = true;
    } else {
        label.rgb = kBlack;
    }
    return label;
}

QRect PinoutLayout::rowBox(int row, bool left) const
{
    // Rows start at 41% of the height and step by 6%: a 300 x 200 picture puts rows at y 82, 94,
    // 106 and 118. The left box is 96 wide from x 0; the right box starts at x 204 and runs to the
    // right edge.
    const int top = m_height * 41 / 100 + row * (m_height * 6 / 100);
    if (left)
        return QRect(0, top, m_width * 32 / 100, kTextHeight);
    const int x = m_width * 68 / 100;
    return QRect(x, top, m_width - x, kTextHeight);
}

QRect PinoutLayout::textBox(int pin) const
{
    if (leftColumn(pin))
        return rowBox(pin - 1, true);
    // Pin 8 takes row 0 and pin 5 row 3, so pin 5 sits opposite pin 4; any other pin number gives
    // an empty rectangle.
    if (pin >= 5 && pin <= 8)
        return rowBox(8 - pin, false);
    return {};
}

std::pair<int, int> PinoutLayout::overlineSpan(int pin, int textWidth) const
{
    const QRect box = textBox(pin);
    if (leftColumn(pin)) {
        // In the 96-wide left box a 20-pixel text gets x 75 to 94; in a right box at x 204 it gets
        // 203 to 222.
        const int start = box.x() + box.width() - 2; // the box's right edge is x + width
        return {start - textWidth + 1, start};
    }
    const int start = box.x() - 1;
    return {start, start + textWidth - 1};
}

QRect PinoutLayout::packageBody() const
{
    const QRect first = rowBox(0, true);
    const QRect last = rowBox(3, true);
    // For 300 x 200 the margin is 8, so the body runs from (117, 74) to (182, 139); row 3's box
    // ends at y 131.
    const int margin = m_height * 3 / 100 + 2;
    const int left = m_width * 39 / 100;
    const int right = m_width * 61 / 100;
    return QRect(QPoint(left, first.top() - margin), QPoint(right - 1, last.bottom() + margin));
}

} // namespace kq
