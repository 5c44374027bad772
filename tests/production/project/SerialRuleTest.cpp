// The serial rule: how a counter's value or a list's line becomes the bytes of a part, and the
// list file it reads.

#include "production/SerialRule.h"
#include "support/CaseName.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <limits>

namespace kq {
namespace {

using Format = SerialRule::Format;

// Builds a Counter rule from the format, byte length, start and step. Tests that need a List rule
// take the result and change its kind, so format and length are set the same way for both kinds.
SerialRule counter(Format format, int length, std::uint64_t start = 0, std::uint64_t step = 1)
{
    SerialRule r;
    r.kind = SerialRule::Kind::Counter;
    r.format = format;
    r.length = length;
    r.start = start;
    r.step = step;
    return r;
}

// One encoding row: the counter's format and byte length, the value given to encodeSerialValue,
// and the bytes it must return.
struct ValueCase
{
    const char* name;
    Format format;
    int length;
    std::uint64_t value;
    QByteArray bytes; ///< empty: refused
};

class EncodeValue : public ::testing::TestWithParam<ValueCase>
{
};

// Encodes c.value with a counter of the row's format and length (start 0, step 1). An empty
// expectation means the call must return nothing and leave an error. Otherwise the bytes are
// compared as hex, so a mismatch prints readably.
TEST_P(EncodeValue, GivesTheBytesOrRefuses)
{
    const ValueCase& c = GetParam();
    QString error;
    const std::optional<QByteArray> bytes = encodeSerialValue(counter(c.format, c.length), c.value, &error);
    if (c.bytes.isEmpty()) {
        // The streamed message dereferences bytes, but gtest builds it only when the expectation
        // fails, which is when bytes holds a value.
        EXPECT_FALSE(bytes) << "got " << bytes->toHex().toStdString();
        EXPECT_FALSE(error.isEmpty());
    } else {
        // ASSERT rather than EXPECT, so a missing result ends the case before bytes is
        // dereferenced below.
        ASSERT_TRUE(bytes) << error.toStdString();
        EXPECT_EQ(bytes->toHex(), c.bytes.toHex());
    }
}

// Worked rows: 1000 is 0x3E8, so four bytes give 00 00 03 E8 big-endian and E8 03 00 00
// little-endian. One byte holds 0..255, so 256 is refused. BCD packs two decimal digits per byte,
// so 12345 in three bytes is 01 23 45, while 10000 needs five digits and two bytes hold only four.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeValue,
    ::testing::Values(
        ValueCase{"BigEndian", Format::BinaryBigEndian, 4, 1000, QByteArray::fromHex("000003e8")},
        ValueCase{"LittleEndian", Format::BinaryLittleEndian, 4, 1000, QByteArray::fromHex("e8030000")},
        ValueCase{"OneByteFull", Format::BinaryBigEndian, 1, 255, QByteArray::fromHex("ff")},
        ValueCase{"OneByteOver", Format::BinaryBigEndian, 1, 256, {}},
        ValueCase{"EightBytesMax", Format::BinaryLittleEndian, 8, std::numeric_limits<std::uint64_t>::max(),
                  QByteArray::fromHex("ffffffffffffffff")},
        ValueCase{"DecimalPadded", Format::AsciiDecimal, 6, 1234, QByteArray("001234")},
        ValueCase{"DecimalTooManyDigits", Format::AsciiDecimal, 3, 1000, {}},
        ValueCase{"HexPaddedUpper", Format::AsciiHex, 4, 0xBEE, QByteArray("0BEE")},
        ValueCase{"HexTooManyDigits", Format::AsciiHex, 2, 0x100, {}},
        ValueCase{"Bcd", Format::Bcd, 3, 12345, QByteArray::fromHex("012345")},
        ValueCase{"BcdFull", Format::Bcd, 2, 9999, QByteArray::fromHex("9999")},
        ValueCase{"BcdOver", Format::Bcd, 2, 10000, {}},
        ValueCase{"HexBytesIsForLists", Format::HexBytes, 4, 1, {}}),
    test::CaseName());

// counterValue gives start + index × step: 1000 + 4 × 1 = 1004, and 10 + 3 × 5 = 25. A result that
// does not fit the rule's width or 64 bits is refused, never wrapped.
TEST(CounterValue, StepsFromStartAndRefusesOverflowNeverWraps)
{
    QString error;
    EXPECT_EQ(counterValue(counter(Format::BinaryBigEndian, 4, 1000, 1), 4, &error), 1004u);
    EXPECT_EQ(counterValue(counter(Format::BinaryBigEndian, 4, 10, 5), 3, &error), 25u);

    // Past the width: a 2-byte counter ends at 0xFFFF.
    const SerialRule two = counter(Format::BinaryBigEndian, 2, 0xFFFE, 1);
    EXPECT_EQ(counterValue(two, 1, &error), 0xFFFFu);
    // Index 2 gives 0xFFFE + 2 = 65536, one past the largest two-byte value, and the error names
    // that number.
    EXPECT_FALSE(counterValue(two, 2, &error));
    EXPECT_TRUE(error.contains(QLatin1String("65536"))) << error.toStdString();

    // Past 64 bits, by the step and by the index.
    const SerialRule wide =
        counter(Format::BinaryBigEndian, 8, std::numeric_limits<std::uint64_t>::max() - 1, 1);
    // Starting one below the maximum, index 1 lands exactly on the 64-bit maximum, which is still
    // accepted.
    EXPECT_EQ(counterValue(wide, 1, &error), std::numeric_limits<std::uint64_t>::max());
    // Cleared so the next check sees only the 64-bit message and not the 65536 one left from
    // above.
    error.clear();
    EXPECT_FALSE(counterValue(wide, 2, &error));
    EXPECT_TRUE(error.contains(QLatin1String("64 bits"))) << error.toStdString();
    // With start 0 the overflow comes from the product alone: step 2^62 times index 4 is 2^64.
    EXPECT_FALSE(counterValue(counter(Format::BinaryBigEndian, 8, 0, std::uint64_t(1) << 62), 4, &error));

    // Decimal of three digits ends at 999.
    EXPECT_FALSE(counterValue(counter(Format::AsciiDecimal, 3, 990, 10), 1, &error));
}

// In these cases a default rule with no serial is accepted, and so are counter lengths 1 and 4.
// Lengths 0 and 9, step 0, a start of 256 in one byte, and HexBytes for a counter are each
// refused.
TEST(ValidateSerialRule, RefusesWhatCannotWork)
{
    QString error;
    EXPECT_TRUE(validateSerialRule(SerialRule{}, &error)) << "no serial";
    EXPECT_TRUE(validateSerialRule(counter(Format::BinaryBigEndian, 4, 1000), &error));
    EXPECT_FALSE(validateSerialRule(counter(Format::BinaryBigEndian, 0), &error));
    EXPECT_FALSE(validateSerialRule(counter(Format::BinaryBigEndian, 9), &error));
    EXPECT_FALSE(validateSerialRule(counter(Format::BinaryBigEndian, 4, 0, 0), &error)) << "step 0";
    EXPECT_FALSE(validateSerialRule(counter(Format::BinaryBigEndian, 1, 256), &error)) << "start too wide";
    EXPECT_FALSE(validateSerialRule(counter(Format::HexBytes, 4), &error));
    SerialRule list;
    list.kind = SerialRule::Kind::List;
    EXPECT_FALSE(validateSerialRule(list, &error)) << "no file";
    // Only the name is set and no x.csv is written here, yet validation passes.
    list.listFile = QStringLiteral("x.csv");
    EXPECT_TRUE(validateSerialRule(list, &error)) << error.toStdString();
}

// Each format's name reads back to that format. A name serialFormatName does not give, and the
// empty string, read back as nothing.
TEST(FormatNames, ReadBackAndRefuseOthers)
{
    for (Format f : {Format::BinaryLittleEndian, Format::BinaryBigEndian, Format::AsciiDecimal,
                     Format::AsciiHex, Format::Bcd, Format::HexBytes})
        EXPECT_EQ(serialFormatNamed(serialFormatName(f)), f);
    EXPECT_FALSE(serialFormatNamed(QStringLiteral("BINARY-BE")));
    EXPECT_FALSE(serialFormatNamed(QString()));
}

// A HexBytes line takes byte pairs split by colons or dashes, with digits in either case, and must
// give exactly the rule's length. Five pairs for six bytes, a G, or a one-digit last pair are each
// refused.
TEST(EncodeText, ReadsListLinesAsTheFormatSays)
{
    QString error;
    SerialRule mac = counter(Format::HexBytes, 6);
    EXPECT_EQ(encodeSerialText(mac, QStringLiteral("02:4B:51:00:00:0a"), &error),
              QByteArray::fromHex("024b5100000a"));
    EXPECT_EQ(encodeSerialText(mac, QStringLiteral("02-4B-51-00-00-0A"), &error),
              QByteArray::fromHex("024b5100000a"));
    EXPECT_FALSE(encodeSerialText(mac, QStringLiteral("02:4B:51:00:00"), &error)) << "five bytes";
    EXPECT_FALSE(encodeSerialText(mac, QStringLiteral("02:4B:51:00:00:0G"), &error));
    EXPECT_FALSE(encodeSerialText(mac, QStringLiteral("02:4B:51:00:00:0"), &error)) << "odd digits";

    // Decimal text is zero-padded on the left, letters are refused, and three digits do not fit in
    // two. Hex comes out upper case. BCD 123 in two bytes is 01 23. Binary text may carry 0x, and
    // 70000 exceeds the 65535 that two bytes hold.
    EXPECT_EQ(encodeSerialText(counter(Format::AsciiDecimal, 5), QStringLiteral("42"), &error),
              QByteArray("00042"));
    EXPECT_FALSE(encodeSerialText(counter(Format::AsciiDecimal, 5), QStringLiteral("4a"), &error));
    EXPECT_FALSE(encodeSerialText(counter(Format::AsciiDecimal, 2), QStringLiteral("123"), &error));
    EXPECT_EQ(encodeSerialText(counter(Format::AsciiHex, 4), QStringLiteral("beef"), &error),
              QByteArray("BEEF"));
    EXPECT_EQ(encodeSerialText(counter(Format::Bcd, 2), QStringLiteral("123"), &error),
              QByteArray::fromHex("0123"));
    EXPECT_EQ(encodeSerialText(counter(Format::BinaryLittleEndian, 2), QStringLiteral("0x1234"), &error),
              QByteArray::fromHex("3412"));
    EXPECT_FALSE(encodeSerialText(counter(Format::BinaryLittleEndian, 2), QStringLiteral("70000"), &error));
}

// read() writes text to list.csv, turns a counter of the given format and length into a List rule,
// and returns readSerialList's result for the column. Any message is left in m_error, which is
// cleared first so it belongs to this read alone.
class SerialList : public test::TempFolderTest
{
protected:
    std::optional<QStringList> read(const QByteArray& text, int column, Format format = Format::HexBytes,
                                    int length = 6)
    {
        writeFile(QStringLiteral("list.csv"), text);
        SerialRule rule = counter(format, length);
        rule.kind = SerialRule::Kind::List;
        m_error.clear();
        return readSerialList(path(QStringLiteral("list.csv")), column, rule, &m_error);
    }
    QString m_error;
};

// Column 1 of the first line holds mac rather than six bytes, so that line is taken as a header.
// The blank line is skipped, quoted fields keep commas, doubled quotes and line ends, and the last
// line needs no line end.
TEST_F(SerialList, SkipsTheHeaderAndBlankLinesAndReadsQuotedFields)
{
    const auto list = read("board,mac,note\r\n"
                           "A,02:00:00:00:00:01,\"tray 1, left\"\r\n"
                           "\r\n"
                           "B,\"02:00:00:00:00:02\",\"a \"\"quoted\"\"\n note\"\n"
                           "C,02:00:00:00:00:03,x",
                           1);
    ASSERT_TRUE(list) << m_error.toStdString();
    EXPECT_EQ(*list, (QStringList{"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03"}));
    // The quoted note with its line end is a field of its own.
    const auto notes = read("n\n\"a,b\"\n\"c \"\"d\"\"\ne\"\n", 0, Format::AsciiDecimal, 8);
    // After the header, column 0 holds a,b and a quoted two-line note. Neither is an eight-digit
    // decimal, so the whole read fails rather than skipping them.
    EXPECT_FALSE(notes) << "not decimal";
}

TEST_F(SerialList, NamesFileAndLineOfABadLine)
{
    struct Case
    {
        const char* text;
        int column;
        const char* says;
    } cases[] = {
        {"mac\n02:00:00:00:00:01\n02:00:00:00:00\n", 0, "list.csv line 3"},
        {"a,02:00:00:00:00:01\nb\n", 1, "list.csv line 2: no column 1"},
        {"x,02:00:00:00:00:01\n\ny,02:00:00:00:00:01\n", 1, "list.csv line 3"}, // twice
        {"x,\"02:00:00:00:00:01\n", 1, "never closed"},
        {"mac\n\n", 0, "holds no serial"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(read(c.text, c.column)) << c.text;
        EXPECT_TRUE(m_error.contains(QLatin1String(c.says))) << m_error.toStdString() << " for " << c.text;
    }
    // A file that does not exist fails with its name in the message.
    SerialRule rule = counter(Format::HexBytes, 6);
    EXPECT_FALSE(readSerialList(path(QStringLiteral("missing.csv")), 0, rule, &m_error));
    EXPECT_TRUE(m_error.contains(QLatin1String("missing.csv"))) << m_error.toStdString();
}

TEST_F(SerialList, AFirstLineOfTheFormatIsASerialNotAHeader)
{
    // 1000 fits a four-byte decimal, so the first line is kept as a serial rather than dropped as
    // a header.
    const auto list = read("1000\n1001\n", 0, Format::AsciiDecimal, 4);
    ASSERT_TRUE(list) << m_error.toStdString();
    EXPECT_EQ(*list, (QStringList{"1000", "1001"}));
}

} // namespace
} // namespace kq
