/*
 * Tests how BufferModel checks ranges, applies write, fill, swap and modify, emits its signals,
 * refuses edits while busy and survives a failed allocation. The fixture fills a 300-byte model
 * with distinctBytes, mirrors it in m_expected and records each changed, reset and busyChanged
 * signal. Each test edits both the model and the mirror, then compares bytes and recorded signals.
 * rangeCalls gathers every call that takes a range, so all of them are held to one out-of-range
 * rule. A last test only prints timings for a 64 MiB buffer.
 */
#include "buffer/BufferModel.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Set under AddressSanitizer, ThreadSanitizer or MemorySanitizer, detected by GCC's macros or
// Clang's __has_feature. The address-space limit test is skipped then, since these tools reserve
// large address ranges of their own.
#define KQ_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KQ_UNDER_SANITIZER 1
#endif
#endif

namespace kq {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Largest quint64; used as an offset or a length, it makes offset plus length wrap past zero.
constexpr quint64 kAll = ~quint64(0);

Bytes distinctBytes(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(i * 7 + i / 251 + 1);
    return b;
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A model of distinct bytes, the signals it emits, and the bytes it should hold.
class BufferModelTest : public testing::Test
{
protected:
    void SetUp() override { start(300); }

    void start(std::size_t size)
    {
        // resetBuffer leaves every byte 0xFF, so the write that follows is what makes the model
        // match m_expected.
        ASSERT_EQ(m_model.resetBuffer(size), BufferError::None);
        m_expected = distinctBytes(size);
        ASSERT_EQ(m_model.write(0, m_expected.data(), size), BufferError::None);
        // start is also called from a test after SetUp, so the old recorders are dropped first;
        // without this each signal would be recorded twice. Connecting after the write keeps the
        // setup's own changed signal out of the record.
        QObject::disconnect(&m_model, nullptr, nullptr, nullptr);
        m_changes.clear();
        m_resets.clear();
        m_busy.clear();
        QObject::connect(&m_model, &BufferModel::changed,
                         [this](quint64 offset, quint64 length) { m_changes.emplace_back(offset, length); });
        QObject::connect(&m_model, &BufferModel::reset,
                         [this](quint64 newSize) { m_resets.push_back(newSize); });
        QObject::connect(&m_model, &BufferModel::busyChanged, [this](bool busy) { m_busy.push_back(busy); });
    }

    Bytes bytes() const
    {
        const QByteArray all = m_model.read(0, m_model.size());
        return Bytes(all.begin(), all.end());
    }

    // The busy record is not checked, so a setBusy pair still counts as untouched.
    void expectUntouched()
    {
        EXPECT_EQ(bytes(), m_expected);
        EXPECT_TRUE(m_changes.empty());
        EXPECT_TRUE(m_resets.empty());
    }

    BufferModel m_model;
    Bytes m_expected;
    std::vector<std::pair<quint64, quint64>> m_changes;
    std::vector<quint64> m_resets;
    std::vector<bool> m_busy;
};

TEST_F(BufferModelTest, ResetGivesAllFFAndAnUnrepresentableSizeChangesNothing)
{
    // One past kMaxSize is refused with no reset signal, and the old 300 bytes are kept.
    EXPECT_EQ(m_model.resetBuffer(BufferModel::kMaxSize + 1), BufferError::OutOfRange);
    expectUntouched();

    ASSERT_EQ(m_model.resetBuffer(1000), BufferError::None);
    EXPECT_EQ(m_resets, std::vector<quint64>{1000});
    EXPECT_EQ(m_model.size(), 1000u);
    EXPECT_EQ(bytes(), Bytes(1000, 0xFF));
    // Worked example: 1000 bytes of 0xFF sum to 255000.
    EXPECT_EQ(m_model.checksum(), 1000u * 0xFF);
    // The non-const and const overloads of dataBuffer return the same object.
    EXPECT_EQ(&m_model.dataBuffer(), &std::as_const(m_model).dataBuffer());
    EXPECT_EQ(m_model.dataBuffer().bufferSize(), 1000u);
}

TEST_F(BufferModelTest, WriteAndReadARangeWithOneChangedSignal)
{
    const Bytes part{0xA1, 0xA2, 0xA3};
    ASSERT_EQ(m_model.write(297, part.data(), 3), BufferError::None);
    std::copy(part.begin(), part.end(), m_expected.begin() + 297);
    EXPECT_EQ(bytes(), m_expected);
    // One changed signal covers the whole three-byte write.
    EXPECT_EQ(m_changes, (std::vector<std::pair<quint64, quint64>>{{297, 3}}));

    std::uint8_t out[4] = {};
    // 296 plus 4 ends exactly at size 300, which is allowed.
    ASSERT_EQ(m_model.read(296, 4, out), BufferError::None);
    EXPECT_EQ(Bytes(out, out + 4), Bytes(m_expected.begin() + 296, m_expected.end()));
    // Preset to Busy, so the check proves that a successful read writes None rather than leaving
    // the value.
    BufferError error = BufferError::Busy;
    EXPECT_EQ(m_model.read(10, 2, &error), QByteArray("\x47\x4E", 2));
    EXPECT_EQ(error, BufferError::None);

    // Nothing to change is no change to announce.
    m_changes.clear();
    // An empty write at offset 300, the size, is accepted, while a zero-length range at 301 is
    // refused in the range test.
    EXPECT_EQ(m_model.write(300, QByteArray()), BufferError::None);
    EXPECT_EQ(m_model.fill(0, 0, QByteArray("\x00", 1)), BufferError::None);
    EXPECT_EQ(m_model.notifyChanged(300, 0), BufferError::None);
    EXPECT_TRUE(m_changes.empty());
    EXPECT_EQ(m_model.notifyChanged(5, 295), BufferError::None);
    EXPECT_EQ(m_changes, (std::vector<std::pair<quint64, quint64>>{{5, 295}}));
}

// Every call that takes a range, so each is held to the same rule.
struct RangeCall
{
    const char* name;
    std::function<BufferError(BufferModel&, quint64 offset, quint64 length)> call;
};

std::vector<RangeCall> rangeCalls()
{
    // static, so the pointer used by the write lambda stays valid after rangeCalls returns; the
    // lambdas capture nothing.
    static Bytes source(1024, 0x00);
    return {
        {"readInto",
         [](BufferModel& m, quint64 o, quint64 l) {
             std::uint8_t out[1024];
             return m.read(o, l, out);
         }},
        {"readArray",
         [](BufferModel& m, quint64 o, quint64 l) {
             BufferError e = BufferError::None;
             // A refused read returns an empty array and reports the error through the pointer.
             EXPECT_TRUE(m.read(o, l, &e).isEmpty());
             return e;
         }},
        {"write", [](BufferModel& m, quint64 o, quint64 l) { return m.write(o, source.data(), l); }},
        {"fill",
         [](BufferModel& m, quint64 o, quint64 l) { return m.fill(o, l, QByteArray("\x00\x01", 2)); }},
        {"swap", [](BufferModel& m, quint64 o, quint64 l) { return m.swap(o, l, 2); }},
        {"modify",
         [](BufferModel& m, quint64 o, quint64 l) {
             // A refused modify must never call the change function.
             return m.modify(o, l, [](std::uint8_t*) { ADD_FAILURE() << "change called"; });
         }},
        {"notifyChanged", [](BufferModel& m, quint64 o, quint64 l) { return m.notifyChanged(o, l); }},
    };
}

TEST_F(BufferModelTest, RangesPastTheEndAreRefusedWholeNeverClamped)
{
    // Worked example: kAll + 2 and 2 + kAll both wrap to 1, so a check of offset + length against
    // the size alone would accept them. {301, 0} is empty but starts past the end, and {300, 1}
    // starts exactly at the end.
    const std::pair<quint64, quint64> ranges[] = {
        {300, 1}, {299, 2}, {0, 301}, {301, 0}, {kAll, 2}, {2, kAll}, {kAll, kAll},
    };
    for (const RangeCall& c : rangeCalls()) {
        for (const auto& [offset, length] : ranges) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(offset) + "+" + std::to_string(length));
            EXPECT_EQ(c.call(m_model, offset, length), BufferError::OutOfRange);
            // Refused means refused whole: no bytes change and no signal is recorded.
            expectUntouched();
        }
    }
}

TEST_F(BufferModelTest, FillRepeatsThePatternFromTheStartOfTheRange)
{
    // 70000 bytes take the fill past its first cached block.
    start(70300);
    const QByteArray patterns[] = {QByteArray("\x5A", 1), QByteArray("\x12\x34", 2),
                                   QByteArray("\xDE\xAD\xBE\xEF", 4)};
    for (const QByteArray& pattern : patterns) {
        // Offsets 1 and 3 start the pattern off any alignment, and lengths 3 and 5 end inside a
        // 4-byte pattern.
        for (const quint64 offset : {0, 1, 3}) {
            for (const quint64 length : {1, 3, 5, 100, 70000}) {
                SCOPED_TRACE(std::to_string(pattern.size()) + "@" + std::to_string(offset) + "+" +
                             std::to_string(length));
                m_changes.clear();
                ASSERT_EQ(m_model.fill(offset, length, pattern), BufferError::None);
                for (quint64 i = 0; i < length; ++i)
                    m_expected[offset + i] = std::uint8_t(pattern[qsizetype(i % quint64(pattern.size()))]);
                ASSERT_EQ(bytes(), m_expected);
                EXPECT_EQ(m_changes, (std::vector<std::pair<quint64, quint64>>{{offset, length}}));
            }
        }
    }
    m_changes.clear();
    // Sizes 0, 3 and 8 are refused, while sizes 1, 2 and 4 above are taken; QByteArray("abc") has
    // size 3, with its terminator not counted.
    for (const QByteArray& bad : {QByteArray(), QByteArray("abc"), QByteArray("abcdefgh")})
        EXPECT_EQ(m_model.fill(0, 8, bad), BufferError::BadArgument) << bad.size();
    expectUntouched();
}

TEST_F(BufferModelTest, SwapReversesWholeUnitsAndLeavesATrailingPartAsItIs)
{
    for (const int unit : {2, 4}) {
        for (const quint64 offset : {0, 1, 5}) {
            for (const quint64 length : {1, 2, 3, 7, 8, 9, 17, 263}) {
                SCOPED_TRACE(std::to_string(unit) + "@" + std::to_string(offset) + "+" +
                             std::to_string(length));
                ASSERT_EQ(m_model.swap(offset, length, unit), BufferError::None);
                // Worked example: unit 4 at offset 1 for length 9 reverses bytes 1 to 4 and 5 to 8
                // and leaves byte 9; length 1 with unit 2 changes nothing.
                for (quint64 i = offset; i + quint64(unit) <= offset + length; i += quint64(unit))
                    std::reverse(m_expected.begin() + qsizetype(i), m_expected.begin() + qsizetype(i) + unit);
                ASSERT_EQ(bytes(), m_expected);
            }
        }
    }
    m_changes.clear();
    // Only units 2 and 4 are taken; 1 is refused as well, though reversing a single byte would
    // change nothing.
    for (const int bad : {0, 1, 3, 8})
        EXPECT_EQ(m_model.swap(0, 8, bad), BufferError::BadArgument) << bad;
    expectUntouched();
}

TEST_F(BufferModelTest, BusyRefusesEveryEditButReadsStillWork)
{
    m_model.setBusy(true);
    // A repeated setBusy(true) emits no second busyChanged.
    m_model.setBusy(true);
    EXPECT_TRUE(m_model.isBusy());
    EXPECT_EQ(m_busy, std::vector<bool>{true});

    const std::uint8_t one = 0;
    EXPECT_EQ(m_model.write(0, &one, 1), BufferError::Busy);
    EXPECT_EQ(m_model.fill(0, 4, QByteArray("\x00", 1)), BufferError::Busy);
    // An argument error too waits for the worker: the answer does not depend on the check order.
    EXPECT_EQ(m_model.fill(0, 4, QByteArray("abc")), BufferError::Busy);
    EXPECT_EQ(m_model.swap(0, 4, 2), BufferError::Busy);
    EXPECT_EQ(m_model.modify(0, 4, [](std::uint8_t*) { ADD_FAILURE() << "change called"; }),
              BufferError::Busy);
    // resetBuffer counts as an edit and is refused as well.
    EXPECT_EQ(m_model.resetBuffer(16), BufferError::Busy);
    expectUntouched();
    // The checksum stays readable while busy and agrees with the DataBuffer's own.
    EXPECT_EQ(m_model.checksum(), m_model.dataBuffer().checksum());

    m_model.setBusy(false);
    EXPECT_EQ(m_busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(m_model.write(0, &one, 1), BufferError::None);
}

#if defined(Q_OS_LINUX) && !defined(KQ_UNDER_SANITIZER)
// DataBuffer throws std::bad_alloc; the model must turn it into an answer and keep the buffer.
TEST_F(BufferModelTest, NoMemoryKeepsTheOldBuffer)
{
    struct rlimit saved
    {
    };
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    unsigned long pages = 0;
    // The first field of /proc/self/statm is the process's total virtual size in pages.
    FILE* statm = std::fopen("/proc/self/statm", "r");
    ASSERT_NE(statm, nullptr);
    ASSERT_EQ(std::fscanf(statm, "%lu", &pages), 1);
    std::fclose(statm);
    struct rlimit tight = saved;
    // The limit is the current size plus 256 MiB: room for the test to go on, but well short of
    // the 3 GiB asked for below.
    tight.rlim_cur = rlim_t(pages) * rlim_t(getpagesize()) + (rlim_t(256) << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    const BufferError error = m_model.resetBuffer(quint64(3) << 30);
    // The limit is restored before any check, so nothing else runs under it.
    setrlimit(RLIMIT_AS, &saved);

    EXPECT_EQ(error, BufferError::NoMemory);
    // The failed reset keeps the old 300-byte buffer, with its contents and signals untouched.
    EXPECT_EQ(m_model.size(), 300u);
    expectUntouched();
}
#endif

// Figures for a chip-sized buffer; the contents are checked, the times only printed.
TEST(BufferModel, FillAndSwapOf64MiB)
{
    constexpr quint64 kSize = quint64(64) << 20;
    BufferModel model;
    ASSERT_EQ(model.resetBuffer(kSize), BufferError::None);

    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(model.fill(0, kSize, QByteArray("\x01\x02\x03\x04", 4)), BufferError::None);
    const double fillMs = millisecondsSince(start);
    // Worked example: each repeat of 01 02 03 04 sums to 10, and 16 Mi repeats give 167772160,
    // below 2^32.
    EXPECT_EQ(model.checksum(), quint32(10 * (kSize / 4)));

    start = std::chrono::steady_clock::now();
    ASSERT_EQ(model.swap(0, kSize, 4), BufferError::None);
    const double swap4Ms = millisecondsSince(start);
    start = std::chrono::steady_clock::now();
    // Offset 2 with an even length leaves no trailing part.
    ASSERT_EQ(model.swap(2, kSize - 2, 2), BufferError::None);
    const double swap2Ms = millisecondsSince(start);

    // 01 02 03 04 -> 04 03 02 01; then the pairs from offset 2 on: 04 03 | 01 02 03 04 01 02 ...
    const std::uint8_t* p = model.dataBuffer().constData();
    EXPECT_EQ(Bytes(p, p + 8), (Bytes{4, 3, 1, 2, 3, 4, 1, 2}));
    quint64 i = 4;
    // After the first four bytes, every group of four should read 03 04 01 02; kSize is a multiple
    // of 4, so i+3 stays inside the buffer.
    while (i < kSize && p[i] == 3 && p[i + 1] == 4 && p[i + 2] == 1 && p[i + 3] == 2)
        i += 4;
    // i reaches kSize only if every group matched; otherwise it is the start of the first wrong
    // group.
    EXPECT_EQ(i, kSize) << "first wrong byte";
    std::printf("64 MiB: fill %.1f ms, swap by 4 %.1f ms, swap by 2 %.1f ms\n", fillMs, swap4Ms, swap2Ms);
}

} // namespace
} // namespace kq
