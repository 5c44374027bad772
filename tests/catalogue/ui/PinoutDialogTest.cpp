/*
 * Renders the pinout dialog's view into an image for each chip family and checks each pin name
 * pixel by pixel inside the layout's text boxes. Each name must be drawn in its role colour, and
 * active-low names must carry an overline. PinoutLayout is built from the same width and height as
 * the image, so its boxes and overline spans land on the rendered pixels. Further tests cover a
 * chip without a pin table, and the dialog's control ids, fixed size, retranslation and closing
 * with Return.
 */
#include "catalogue/ChipPinout.h"
#include "catalogue/ChipRecord.h"
#include "catalogue/ui/CPinoutDlg.h"
#include "catalogue/ui/PinoutView.h"
#include "settings/CMultiLanguage.h"
#include "settings/ui/InterfaceTranslation.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace kq {
using test::TempFolderTest;
namespace {

// Role colours without alpha; countPixels and blueRun mask each pixel with 0xFFFFFF before
// comparing.
constexpr QRgb kRed = 0xFF0000;
constexpr QRgb kGreen = 0x008000;
constexpr QRgb kBlue = 0x0000FF;
constexpr QRgb kBlack = 0x000000;

// Counts exact colour matches after clipping area to the image, so a box reaching past the edge
// reads nothing outside it.
int countPixels(const QImage& image, const QRect& area, QRgb rgb)
{
    int count = 0;
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += (image.pixel(x, y) & 0xFFFFFF) == rgb ? 1 : 0;
    }
    return count;
}

/// The blue pixels of one row inside [left, right]: their first and last x, or -1 when none.
std::pair<int, int> blueRun(const QImage& image, int y, int left, int right)
{
    int first = -1;
    int last = -1;
    // The search range is clamped to the image's columns, so the left - 2 start used below cannot
    // read past the edge.
    for (int x = std::max(0, left); x <= std::min(image.width() - 1, right); ++x) {
        if ((image.pixel(x, y) & 0xFFFFFF) == kBlue) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    return {first, last};
}

class PinoutDialogTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_texts = std::make_unique<CMultiLanguage>(path(QString()));
        ASSERT_TRUE(m_texts->installBuiltInLanguages());
    }

    // The type is the only field the tests vary; the rest just complete the record.
    static ChipRecord chipOfType(const char* type)
    {
        ChipRecord r;
        r.typeName = QString::fromUtf8(type);
        r.manufacturer = QStringLiteral("Maker");
        r.chipName = QStringLiteral("X1");
        r.capacity = 1024;
        return r;
    }

    std::unique_ptr<CMultiLanguage> m_texts;
};

TEST_F(PinoutDialogTest, EachFamilyDrawsItsNamesInTheirRoleColours)
{
    struct Pin
    {
        int pin;
        const char* text; // as drawn, without the active-low mark
        QRgb colour;
    };
    struct Case
    {
        const char* type;
        std::vector<Pin> pins;
    };
    const Case cases[] = {
        {"SPI FLASH",
         {{1, "CS", kBlue}, {2, "MISO", kBlack}, {4, "GND", kGreen}, {7, "HOLD", kBlue}, {8, "VCC", kRed}}},
        {"25 EEPROM", {{3, "WP", kBlue}, {4, "GND", kGreen}, {6, "CLK", kBlack}, {8, "VCC", kRed}}},
        {"24 EEPROM", {{1, "A0", kBlack}, {4, "VSS", kGreen}, {7, "WP", kBlue}, {8, "VCC", kRed}}},
        {"93 EEPROM", {{1, "CS", kBlue}, {5, "GND", kGreen}, {7, "DC", kBlack}, {8, "VCC", kRed}}},
        {"HOPPING CODE", {{5, "VSS", kGreen}, {6, "PWM", kBlack}, {7, "LED", kBlue}, {8, "VDD", kRed}}},
    };
    // Metrics of the font the view draws names in, used to measure how long an overline should be.
    const QFontMetrics metrics(PinoutView::pinFont());
    for (const Case& c : cases) {
        const ChipRecord chip = chipOfType(c.type);
        CPinoutDlg dialog(&chip, *m_texts);
        const QSize size = dialog.pinoutView()->size();
        const QImage image = dialog.pinoutView()->renderPinout(size);
        const PinoutLayout layout(size.width(), size.height());
        for (const Pin& p : c.pins) {
            const QRect box = layout.textBox(p.pin);
            const std::string where = std::string(c.type) + " pin " + std::to_string(p.pin);
            // More than 10 pixels of the role colour show that a name was drawn there, not a stray
            // pixel.
            EXPECT_GT(countPixels(image, box, p.colour), 10) << where;
            for (QRgb other : {kRed, kGreen, kBlue, kBlack}) {
                if (other != p.colour) {
                    // The box without its top row must hold no other role colour; the top row is
                    // left out because that is where an overline sits.
                    EXPECT_EQ(countPixels(image, box.adjusted(0, 1, 0, 0), other), 0) << where;
                }
            }
            // Active-low names get a one-pixel line along the box's top edge, exactly as wide
            // as the text drawn without its "/"; other names get none.
            const auto run = blueRun(image, box.top(), box.left() - 2, box.right());
            if (p.colour == kBlue) {
                const int width = metrics.horizontalAdvance(QString::fromUtf8(p.text));
                EXPECT_EQ(run, layout.overlineSpan(p.pin, width)) << where;
                // box.adjusted(0, -1, 0, -box.height()) is the single row just above the box: for
                // a box from y = 10 to 19 it spans y = 9 only. No blue may leak into it.
                EXPECT_EQ(countPixels(image, box.adjusted(0, -1, 0, -box.height()), kBlue), 0) << where;
            } else {
                // Names that are not active-low leave the box's top row without blue.
                EXPECT_EQ(run.first, -1) << where;
            }
        }
    }
}

TEST_F(PinoutDialogTest, WithoutAPinTableOnlyThePackageIsDrawn)
{
    // A type differing only in case: no pin table is found for it.
    const ChipRecord unknown = chipOfType("spi flash");
    for (const ChipRecord* chip : {static_cast<const ChipRecord*>(nullptr), &unknown}) {
        CPinoutDlg dialog(chip, *m_texts);
        const QSize size = dialog.pinoutView()->size();
        const QImage image = dialog.pinoutView()->renderPinout(size);
        const PinoutLayout layout(size.width(), size.height());
        // No pin box holds any role colour, for the null chip and the unknown type alike.
        for (int pin = 1; pin <= 8; ++pin) {
            for (QRgb colour : {kRed, kGreen, kBlue, kBlack})
                EXPECT_EQ(countPixels(image, layout.textBox(pin), colour), 0) << pin;
        }
        // The package body is there: its centre differs from the background.
        const QRgb background = image.pixel(1, 1);
        // Pixel (1, 1) stands for the background.
        EXPECT_NE(image.pixel(layout.packageBody().center()), background);
    }
}

TEST_F(PinoutDialogTest, FixedDialogTranslatedByNumberThatClosesWithOk)
{
    const ChipRecord chip = chipOfType("SPI FLASH");
    CPinoutDlg dialog(&chip, *m_texts);
    std::optional<int> result;
    QObject::connect(&dialog, &QDialog::finished, [&result](int r) { result = r; });
    EXPECT_EQ(controlId(&dialog), 143);
    EXPECT_EQ(controlId(dialog.pinoutView()), 1056);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Pinout"));
    // The table keeps the leading /; the drawing leaves it out, which is why the overline test
    // measures the name without it.
    EXPECT_EQ(dialog.pinoutView()->pinNames()[0], QStringLiteral("/CS"));

    dialog.show();
    QApplication::processEvents();
    // After showing, equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "fixed size";
    EXPECT_GT(dialog.pinoutView()->width(), 200);

    // Selecting the language alone is not enough here; the LanguageChange event sent next is what
    // retranslates the open dialog.
    ASSERT_TRUE(m_texts->selectLanguage(QStringLiteral("繁體中文"), false));
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&dialog, &change);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("腳位圖"));

    // Return sent to the dialog must finish it with Accepted and hide it, as the OK button would.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &enter);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
} // namespace kq
