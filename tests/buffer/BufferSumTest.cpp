// The byte sum a BufferModel keeps up to date (the status bar's checksum) against a plain sum of
// every byte, after each kind of change the buffer can see.

#include "buffer/BufferModel.h"
#include "buffer/BufferUndoStack.h"
#include "files/ImageFile.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <thread>

namespace kq {
namespace {

std::uint32_t plainSum(const BufferModel& model)
{
    const std::uint8_t* p = model.dataBuffer().constData();
    return std::uint32_t(std::accumulate(p, p + model.size(), std::uint64_t(0)));
}

QByteArray randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(qsizetype(n), Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

struct SumStep
{
    const char* name;
    std::function<void(BufferModel&, BufferUndoStack&, const QString& folder)> run;
};

class BufferSumTest : public test::TempFolderTest
{
};

// 17 MiB of 0xFF sum to more than 2^32, so every step also checks the wrap of the low 32 bits.
// The ranges straddle 64 KiB boundaries and end in the middle of patterns and units.
TEST_F(BufferSumTest, ChecksumEqualsAPlainSumAfterEveryKindOfChange)
{
    constexpr quint64 kSize = (17u << 20) + 5;
    constexpr quint64 kBlock = 64u << 10;
    const auto ok = [](BufferError e) { ASSERT_EQ(e, BufferError::None) << bufferErrorName(e); };
    const auto refused = [](BufferError e) { EXPECT_NE(e, BufferError::None); };
    const std::uint8_t one[] = {0x00};
    const std::uint8_t two[] = {0x12, 0xF4};
    const std::uint8_t four[] = {0x01, 0xFE, 0x80, 0x7F};

    const std::vector<SumStep> steps{
        {"reset", [&](BufferModel& m, BufferUndoStack&, const QString&) { ok(m.resetBuffer(kSize)); }},
        {"write one byte", [&](BufferModel& m, BufferUndoStack&, const QString&) { ok(m.write(0, one, 1)); }},
        {"write across a 64 KiB boundary",
         [&](BufferModel& m, BufferUndoStack&, const QString&) {
             ok(m.write(kBlock - 7, randomBytes(3 * kBlock + 11, 1)));
         }},
        {"write the last bytes", [&](BufferModel& m, BufferUndoStack&,
                                     const QString&) { ok(m.write(kSize - 3, randomBytes(3, 2))); }},
        {"fill 1-byte pattern", [&](BufferModel& m, BufferUndoStack&,
                                    const QString&) { ok(m.fill(5 * kBlock + 1, 2 * kBlock, one, 1)); }},
        {"fill 2-byte pattern, odd length",
         [&](BufferModel& m, BufferUndoStack&, const QString&) { ok(m.fill(kBlock - 1, 100001, two, 2)); }},
        {"fill 4-byte pattern, ends in a pattern",
         [&](BufferModel& m, BufferUndoStack&, const QString&) { ok(m.fill(3, 4 * kBlock + 3, four, 4)); }},
        {"fill 4-byte pattern, whole buffer",
         [&](BufferModel& m, BufferUndoStack&, const QString&) { ok(m.fill(0, kSize, four, 4)); }},
        {"write after the whole fill", [&](BufferModel& m, BufferUndoStack&,
                                           const QString&) { ok(m.write(kSize / 2, randomBytes(4099, 3))); }},
        {"swap by 2, odd range",
         [&](BufferModel& m, BufferUndoStack&, const QString&) { ok(m.swap(kSize / 2 - 1, 4101, 2)); }},
        {"swap by 4, partial unit",
         [&](BufferModel& m, BufferUndoStack&, const QString&) { ok(m.swap(1, kSize - 1, 4)); }},
        {"modify",
         [&](BufferModel& m, BufferUndoStack&, const QString&) {
             ok(m.modify(kBlock * 7 + 9, 777, [](std::uint8_t* p) {
                 for (int i = 0; i < 777; ++i)
                     p[i] = std::uint8_t(p[i] * 3 + i);
             }));
         }},
        {"refused edits change nothing",
         [&](BufferModel& m, BufferUndoStack&, const QString&) {
             refused(m.write(kSize - 1, randomBytes(2, 4)));
             refused(m.fill(0, 16, four, 3));
             refused(m.swap(0, 16, 8));
             m.setBusy(true);
             refused(m.write(0, randomBytes(16, 5)));
             refused(m.fill(0, 16, one, 1));
             m.setBusy(false);
         }},
        {"direct write, then notifyChanged",
         [&](BufferModel& m, BufferUndoStack&, const QString&) {
             {
                 BufferAccess access(m.dataBuffer());
                 std::memset(access.data() + 2 * kBlock - 5, 0x3C, 10);
             }
             ok(m.notifyChanged(2 * kBlock - 5, 10));
         }},
        {"direct write, no notice",
         [&](BufferModel& m, BufferUndoStack&, const QString&) {
             BufferAccess access(m.dataBuffer());
             access.data()[kSize - 1] ^= 0x5A;
         }},
        {"edit after the direct writes",
         [&](BufferModel& m, BufferUndoStack&, const QString&) { ok(m.write(10, randomBytes(20, 6))); }},
        {"undo stack write, fill, swap",
         [&](BufferModel&, BufferUndoStack& u, const QString&) {
             ok(u.write(kBlock - 2, randomBytes(5, 7)));
             ok(u.fill(kSize - kBlock, kBlock, 0x00));
             ok(u.swap(11, 1001));
         }},
        {"undo twice",
         [&](BufferModel&, BufferUndoStack& u, const QString&) {
             ok(u.undo());
             ok(u.undo());
         }},
        {"redo", [&](BufferModel&, BufferUndoStack& u, const QString&) { ok(u.redo()); }},
        {"undo all",
         [&](BufferModel&, BufferUndoStack& u, const QString&) {
             while (u.canUndo())
                 ok(u.undo());
         }},
        {"load a binary file at an offset",
         [&](BufferModel& m, BufferUndoStack&, const QString& folder) {
             const QString path = folder + QStringLiteral("/image.bin");
             ASSERT_TRUE(test::writeFile(path, randomBytes(300000, 8)));
             BufferSetting setting;
             setting.bufferOffset = 12345;
             setting.fillValue = 0x11;
             QString error;
             ASSERT_TRUE(loadImageFile(path, setting, m.dataBuffer(), &error)) << qPrintable(error);
             ok(m.notifyChanged(0, m.size()));
         }},
        {"reset to a smaller buffer",
         [&](BufferModel& m, BufferUndoStack&, const QString&) { ok(m.resetBuffer(1001)); }},
        {"fill the new buffer",
         [&](BufferModel& m, BufferUndoStack&, const QString&) { ok(m.fill(1, 1000, two, 2)); }},
        {"load into a fresh buffer",
         [&](BufferModel& m, BufferUndoStack&, const QString& folder) {
             ok(m.resetBuffer(kSize));
             const QString path = folder + QStringLiteral("/image.bin");
             BufferSetting setting;
             setting.fillValue = 0x00;
             QString error;
             ASSERT_TRUE(loadImageFile(path, setting, m.dataBuffer(), &error)) << qPrintable(error);
             ok(m.notifyChanged(0, m.size()));
         }},
        {"edit after the load",
         [&](BufferModel& m, BufferUndoStack&, const QString&) { ok(m.fill(0, 7, one, 1)); }},
    };

    BufferModel model;
    BufferUndoStack undo(model);
    for (const SumStep& step : steps) {
        SCOPED_TRACE(step.name);
        step.run(model, undo, m_dir.path());
        if (HasFatalFailure())
            return;
        EXPECT_EQ(model.checksum(), plainSum(model));
    }
}

// The sum of a fresh buffer and of edits needs none of the bytes: asking for it leaves a new
// buffer unfilled, so a read or a load that overwrites it whole still writes it once.
TEST(BufferSum, ChecksumOfAFreshBufferReadsNoByte)
{
    BufferModel model;
    ASSERT_EQ(model.resetBuffer(1u << 20), BufferError::None);
    EXPECT_EQ(model.checksum(), (1u << 20) * 0xFFu);
    BufferAccess access(model.dataBuffer(), BufferAccess::ForOverwrite{});
    EXPECT_TRUE(access.unfilled());
    std::memset(access.data(), 0xFF, access.size());
}

// A sum taken while a worker holds the bytes is a glance: it is not kept, so what the worker
// writes after it still counts once the access ends. An edit made while an access is outstanding
// does not count its range alone either.
TEST(BufferSum, ASumTakenDuringAnAccessIsNotKept)
{
    BufferModel model;
    ASSERT_EQ(model.resetBuffer(4096), BufferError::None);
    {
        BufferAccess access(model.dataBuffer());
        access.data()[0] = 0x00;
        EXPECT_EQ(model.checksum(), 4095u * 0xFF);
        access.data()[1] = 0x00;
        const std::uint8_t zero = 0;
        // Edits are refused only through setBusy; this one meets an outstanding access.
        ASSERT_EQ(model.write(2, &zero, 1), BufferError::None);
        access.data()[3] = 0x00;
    }
    EXPECT_EQ(model.checksum(), 4092u * 0xFF);
    EXPECT_EQ(model.checksum(), plainSum(model));

    // The same with the worker on a thread of its own, writing after the owner's glance.
    std::atomic<int> phase{0};
    std::thread worker([&] {
        BufferAccess access(model.dataBuffer());
        access.data()[100] = 0x00;
        phase = 1;
        while (phase.load() != 2)
            std::this_thread::yield();
        access.data()[101] = 0x00;
    });
    while (phase.load() != 1)
        std::this_thread::yield();
    EXPECT_EQ(model.checksum(), 4091u * 0xFF);
    phase = 2;
    worker.join();
    EXPECT_EQ(model.checksum(), 4090u * 0xFF);
}

} // namespace
} // namespace kq
