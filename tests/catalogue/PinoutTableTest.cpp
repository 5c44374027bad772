/*
 * Checks the pinout helpers that the catalogue uses for drawing. pinNamesOf gives the eight socket
 * pin names for a chip type, and it matches the type text exactly. pinLabelOf turns one pin name
 * into its shown text, role, colour and overline flag. PinoutLayout places the eight text boxes,
 * the overline spans and the package body inside a drawing area of a given pixel size.
 */
#include "catalogue/ChipPinout.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace kq {
namespace {

// Copies whatever range pinNamesOf returns into a QStringList, so that a whole eight-name pinout
// compares against one literal list.
QStringList namesOf(const char* type)
{
    QStringList list;
    for (const QString& name : pinNamesOf(QString::fromUtf8(type)))
        list << name;
    return list;
}

TEST(PinoutTable, EachFamilyHasItsSocketWiringAndOtherTypesNone)
{
    // SPI flash and the 25-series EEPROM share this one wiring, so one list serves both
    // expectations.
    const QStringList spi{"/CS", "MISO", "/WP", "GND", "MOSI", "CLK", "/HOLD", "VCC"};
    EXPECT_EQ(namesOf("SPI FLASH"), spi);
    EXPECT_EQ(namesOf("25 EEPROM"), spi);
    EXPECT_EQ(namesOf("24 EEPROM"), (QStringList{"A0", "A1", "A2", "VSS", "SDA", "SCL", "/WP", "VCC"}));
    EXPECT_EQ(namesOf("93 EEPROM"), (QStringList{"/CS", "SK", "DI", "DO", "GND", "ORG", "DC", "VCC"}));
    EXPECT_EQ(namesOf("HOPPING CODE"), (QStringList{"S0", "S1", "S2", "S3", "VSS", "PWM", "/LED", "VDD"}));

    // Types that are unlisted or written inexactly still give eight entries, each an empty string.
    // The cases are lowercase, a trailing space, the empty type and an unknown family.
    const QStringList none(8, QString());
    for (const char* type : {"spi flash", "SPI FLASH ", "", "45 DATAFLASH"})
        EXPECT_EQ(namesOf(type), none) << type;
}

TEST(PinoutTable, LabelColourAndOverlineFollowTheRole)
{
    struct Case
    {
        const char* name;
        const char* text;
        PinRole role;
        std::uint32_t rgb;
        bool overline;
    };
    // A leading '/' marks an active-low pin: it is stripped from the text and shown as an
    // overline. Power names are red, ground names green, active-low pins blue and everything else
    // black. Names match only exactly, so 'vcc' and 'VCC/' both fall to Signal.
    const Case cases[] = {
        {"VCC", "VCC", PinRole::Power, 0xFF0000, false},
        {"VDD", "VDD", PinRole::Power, 0xFF0000, false},
        {"GND", "GND", PinRole::Ground, 0x008000, false},
        {"VSS", "VSS", PinRole::Ground, 0x008000, false},
        {"/CS", "CS", PinRole::ActiveLow, 0x0000FF, true},
        {"/HOLD", "HOLD", PinRole::ActiveLow, 0x0000FF, true},
        {"MISO", "MISO", PinRole::Signal, 0x000000, false},
        {"vcc", "vcc", PinRole::Signal, 0x000000, false}, // exact names only
        {"VCC/", "VCC/", PinRole::Signal, 0x000000, false},
    };
    for (const Case& c : cases) {
        const PinLabel label = pinLabelOf(QString::fromUtf8(c.name));
        EXPECT_EQ(label.text, QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(label.role, c.role) << c.name;
        EXPECT_EQ(label.rgb, c.rgb) << c.name;
        EXPECT_EQ(label.overline, c.overline) << c.name;
    }
}

TEST(PinoutLayout, BoxesAreProportionalWithTruncatingDivisions)
{
    // 333 x 287: every percentage truncates (41% of 287 = 117.67, 6% = 17.22, 32% of 333 = 106.56).
    const PinoutLayout layout(333, 287);
    // Left boxes are 32% of 333 = 106 wide and 14 high, and the first starts at 41% of 287 = 117.
    // Rows step by 6% of 287 = 17, so pin 2 sits at 134 and pin 4 at 117 + 3 × 17 = 168.
    EXPECT_EQ(layout.textBox(1), QRect(0, 117, 106, 14));
    EXPECT_EQ(layout.textBox(2), QRect(0, 134, 106, 14));
    EXPECT_EQ(layout.textBox(4), QRect(0, 168, 106, 14));
    // Right column: pin 8 at the top, pin 5 at the bottom, from 68% (226) to the right edge.
    EXPECT_EQ(layout.textBox(8), QRect(226, 117, 107, 14));
    EXPECT_EQ(layout.textBox(5), QRect(226, 168, 107, 14));
    // Pin numbers outside 1 to 8 give a null rectangle, not a box outside the layout.
    EXPECT_TRUE(layout.textBox(0).isNull());
    EXPECT_TRUE(layout.textBox(9).isNull());

    // Overlines: left column ends 2 pixels inside the right edge, right column starts 1 pixel
    // left of the box.
    EXPECT_EQ(layout.overlineSpan(1, 20), std::make_pair(85, 104));
    // Pin 7 sits in the right column: its 20-pixel span starts at 226 - 1 = 225 and ends at 244.
    // The left span ends at 104 and so starts at 85.
    EXPECT_EQ(layout.overlineSpan(7, 20), std::make_pair(225, 244));

    // The package sits between the columns, covering no text box.
    const QRect body = layout.packageBody();
    // The body must miss all eight boxes and reach above the first row and below the last, so it
    // spans the full height of both columns.
    for (int pin = 1; pin <= 8; ++pin)
        EXPECT_FALSE(body.intersects(layout.textBox(pin))) << pin;
    EXPECT_LT(body.top(), layout.textBox(1).top());
    EXPECT_GT(body.bottom(), layout.textBox(4).bottom());
}

} // namespace
} // namespace kq
