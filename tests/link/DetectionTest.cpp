/*
 * These tests check chip identification. They cover the request frame readChipId sends and the
 * bytes it returns, and how ChipDetection::detectChip matches the three id bytes against a small
 * catalogue. They also cover the texts for an unrecognized chip and for a progress stage,
 * including formatNumbers' printf-like substitution. The fixture catalogue holds a record without
 * ids and two records sharing one id pair, so a match lists both and picks the first.
 */
#include "LinkFixture.h"

#include "app/StatusText.h"
#include "catalogue/ChipCatalogue.h"
#include "catalogue/ChipText.h"
#include "link/ChipDetection.h"
#include "settings/CMultiLanguage.h"
#include "settings/SpecialStrings.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>

namespace kq::test {
namespace {

using Kind = UsbCall::Kind;
using Outcome = ChipDetectionResult::Outcome;

QByteArray idAnswer(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    // A 64-byte reply whose first three bytes are the id; the rest is a non-zero filler.
    QByteArray r(64, '\x33');
    r[0] = char(a);
    r[1] = char(b);
    r[2] = char(c);
    return r;
}

class DetectionTest : public LinkFixture
{
protected:
    DetectionTest()
    {
        QByteArray bytes;
        ChipRecord first = makeChip("SPI FLASH", 4 * 1024 * 1024, 256);
        first.manufacturer = QStringLiteral("Winbond");
        first.chipName = QStringLiteral("W25Q32");
        first.manufacturerId = 0xEF;
        first.deviceId = 0x4016;
        ChipRecord twin = first;
        twin.chipName = QStringLiteral("W25Q32-TWIN");
        ChipRecord noId = makeChip("SPI FLASH", 1024, 256);
        // Records load in the order encoded: at(0) has no id, at(1) is first and at(2) is twin.
        bytes += ChipCatalogue::encodeRecord(noId);
        bytes += ChipCatalogue::encodeRecord(first);
        bytes += ChipCatalogue::encodeRecord(twin);
        catalogue.loadFromBytes(bytes);
    }

    ChipCatalogue catalogue;
};

TEST_F(DetectionTest, IdFrameAndAnswerBytes)
{
    usb.bulkIn.push_back(Reply(idAnswer(0xEF, 0x40, 0x16)));
    std::uint8_t id[3] = {};
    // readChipId copies the first three answer bytes. The frame it sent has its own first two
    // bytes and zeros after them.
    ASSERT_TRUE(device.readChipId(id));
    EXPECT_EQ(id[0], 0xEF);
    EXPECT_EQ(id[1], 0x40);
    EXPECT_EQ(id[2], 0x16);
    const QByteArray f = usb.frames().at(0);
    EXPECT_EQ(byteAt(f, 0), 0x41);
    EXPECT_EQ(byteAt(f, 1), 0xF0);
    EXPECT_TRUE(zeroFrom(f, 2));
}

TEST_F(DetectionTest, AKnownChipListsEveryRecordWithItsIdsTheFirstAsChip)
{
    usb.bulkIn.push_back(Reply(idAnswer(0xEF, 0x40, 0x16)));
    const ChipDetectionResult r = ChipDetection::detectChip(device, catalogue);
    ASSERT_EQ(r.outcome, Outcome::Matched);
    EXPECT_EQ(r.chip->chipName, QStringLiteral("W25Q32"));
    // Device id 0x4016 matches answer bytes 0x40 then 0x16, high byte first. Both records carrying
    // these ids are listed in catalogue order.
    EXPECT_EQ(r.candidates, (std::vector<const ChipRecord*>{&catalogue.at(1), &catalogue.at(2)}));
    EXPECT_EQ(r.chip, r.candidates.front());

    // Changing only the last byte to 0x17 finds no record.
    usb.bulkIn.push_back(Reply(idAnswer(0xEF, 0x40, 0x17)));
    const ChipDetectionResult unknown = ChipDetection::detectChip(device, catalogue);
    EXPECT_EQ(unknown.outcome, Outcome::Unrecognized);
    EXPECT_TRUE(unknown.candidates.empty());
    EXPECT_EQ(unknown.chip, nullptr);
}

struct MessageCase
{
    std::array<std::uint8_t, 3> id;
    const char* message;
};

TEST_F(DetectionTest, UnrecognizedChipsShowTheirIds)
{
    // Ids are printed in upper-case hex without padding, and the device id is byte 1 × 256 + byte
    // 2, so 0x00, 0x0A shows 0xA. An all-0xFF id, or a manufacturer byte of 0xFF, shows the bare
    // message. A zero id still shows its numbers.
    const MessageCase cases[] = {
        {{0xEF, 0x40, 0x17}, "Unrecognized chip model!\r\n\r\nManufacturer ID: 0xEF\nDevice ID: 0x4017"},
        {{0xFF, 0xFF, 0xFF}, "Unrecognized chip model!"},
        {{0xFF, 0x12, 0x34}, "Unrecognized chip model!"},
        {{0x00, 0x00, 0x00}, "Unrecognized chip model!\r\n\r\nManufacturer ID: 0x0\nDevice ID: 0x0"},
        {{0x1F, 0x00, 0x0A}, "Unrecognized chip model!\r\n\r\nManufacturer ID: 0x1F\nDevice ID: 0xA"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.message);
        usb.bulkIn.push_back(Reply(idAnswer(c.id[0], c.id[1], c.id[2])));
        const ChipDetectionResult r = ChipDetection::detectChip(device, catalogue);
        ASSERT_EQ(r.outcome, Outcome::Unrecognized);
        EXPECT_EQ(r.chip, nullptr);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(unrecognizedChipMessage(r.id, nullptr), QString::fromLatin1(c.message));
    }
}

TEST_F(DetectionTest, AFailedExchangeShowsNothing)
{
    // A failed first bulk read gives ReadFailed, not Unrecognized.
    usb.failNth(Kind::BulkIn, 1, -110);
    const ChipDetectionResult r = ChipDetection::detectChip(device, catalogue);
    EXPECT_EQ(r.outcome, Outcome::ReadFailed);
    EXPECT_EQ(r.chip, nullptr);
}

TEST(DetectionTexts, TheMessageComesFromTheLanguageWhenOneIsGiven)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A language folder holding one file whose SPECIAL_STRING keys replace the built-in texts.
    QDir(dir.path()).mkpath(QStringLiteral("Language"));
    ASSERT_TRUE(
        writeFile(dir.path() + QStringLiteral("/Language/1.English.ini"),
                  "[Setting]\nLanguage=English\n[SPECIAL_STRING]\nIDS_ERASE=Loeschen..\n"
                  "IDS_UNRECOGNIZED_ID=Chip %X unbekannt\nIDS_ID_INFO=Hersteller %X\\nTyp %X %s %n %\n"));
    CMultiLanguage language(dir.path());

    EXPECT_EQ(stageText(ProgressStage::Erase, &language), QStringLiteral("Loeschen.."));
    // A key the language lacks is empty, as every composed text without a default.
    EXPECT_EQ(stageText(ProgressStage::Write, &language), QString());
    // The whole message is the pattern; specifiers it cannot fill stay as written.
    EXPECT_EQ(unrecognizedChipMessage({0xC2, 0x20, 0x16}, &language),
              QStringLiteral("Chip C2 unbekannt\r\n\r\nHersteller 2016\nTyp %X %s %n %"));
}

TEST(DetectionTexts, FormatNumbers)
{
    // %X and %x give upper- and lower-case hex, %d and %u give decimal, and %% gives %. An unknown
    // %q is kept. Numbers are used in order, and specifiers left over once they run out stay
    // unfilled.
    EXPECT_EQ(formatNumbers(QStringLiteral("%X-%x-%d-%u-%%-%q"), {255, 255, 7, 8}),
              QStringLiteral("FF-ff-7-8-%-%q"));
    EXPECT_EQ(formatNumbers(QStringLiteral("%X %X %X"), {1}), QStringLiteral("1 %X %X"));
}

} // namespace
} // namespace kq::test
