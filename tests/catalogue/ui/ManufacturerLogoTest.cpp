/*
 * Checks the pure helpers behind manufacturer logos: which maker names may become a file name,
 * which files are tried for a name, and how a logo is fitted into its area.
 */
#include "catalogue/ManufacturerLogo.h"

#include <gtest/gtest.h>

namespace kq {
namespace {

TEST(ManufacturerLogo, OnlyPlainNamesBecomeFileNames)
{
    const struct
    {
        QString name;
        bool accepted;
    } cases[] = {
        {QStringLiteral("Winbond"), true},
        {QStringLiteral("GigaDevice"), true},
        {QStringLiteral("Silicon Storage Tech."), true}, // a dot inside is harmless
        {QStringLiteral("兆易创新"), true},
        {QString(63, QLatin1Char('A')), true},
        {QString(64, QLatin1Char('A')), false},
        {QString(), false},
        {QStringLiteral("ST/Numonyx"), false},
        {QStringLiteral("..\\system"), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a..b"), false},
        {QStringLiteral(".hidden"), false},
        {QStringLiteral("C:logo"), false},
        {QStringLiteral("Tab\tName"), false},
        {QStringLiteral("New\nLine"), false},
        {QStringLiteral("Bidi\u202Eevil"), false},
    };
    // Names of up to 63 characters pass, dots inside included. A separator, a leading dot, .., a
    // colon, or a control or bidi character rejects the name.
    for (const auto& c : cases)
        EXPECT_EQ(isLogoFileName(c.name), c.accepted) << c.name.toStdString();
}

TEST(ManufacturerLogo, CandidatesArePngBmpSvgInTheFolderOrNone)
{
    // Candidates are tried in png, bmp, svg order. A rejected name yields none, so nothing outside
    // the folder is looked up.
    EXPECT_EQ(logoFileCandidates(QStringLiteral("/d/logos"), QStringLiteral("Winbond")),
              (QStringList{"/d/logos/Winbond.png", "/d/logos/Winbond.bmp", "/d/logos/Winbond.svg"}));
    EXPECT_TRUE(logoFileCandidates(QStringLiteral("/d/logos"), QStringLiteral("../Winbond")).isEmpty());
}

TEST(ManufacturerLogo, FitKeepsAspectAndCentres)
{
    const struct
    {
        QSize image;
        QSize area;
        QRect expected;
    } cases[] = {
        {{200, 100}, {100, 100}, {0, 25, 100, 50}}, // wide: full width, centred vertically
        {{100, 200}, {100, 100}, {25, 0, 50, 100}}, // tall: full height, centred horizontally
        {{50, 50}, {100, 60}, {20, 0, 60, 60}},     // small images are scaled up too
        {{30, 10}, {90, 30}, {0, 0, 90, 30}},       // same aspect: the whole area
        {{0, 10}, {90, 30}, {}},
        {{30, 10}, {0, 30}, {}},
    };
    // The image is scaled by the smaller ratio. 200x100 into 100x100 scales by 0.5 to 100x50, at y
    // = (100 - 50) / 2 = 25. 50x50 into 100x60 scales by 1.2 to 60x60, at x = 20. An empty image
    // or area gives a null rectangle.
    for (const auto& c : cases)
        EXPECT_EQ(fitLogo(c.image, c.area), c.expected) << c.image.width() << "x" << c.image.height();
}

} // namespace
} // namespace kq
