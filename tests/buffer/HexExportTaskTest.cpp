// Exports written on a worker thread: the owner stays free, cancel and destruction keep old files.

#include "buffer/BufferExportTask.h"
#include "support/EventWait.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace kq {
namespace {

// Reinterprets the array's chars as the unsigned bytes that the task's start takes; the pointer
// stays tied to that array's storage.
const std::uint8_t* raw(const QByteArray& b)
{
    return reinterpret_cast<const std::uint8_t*>(b.constData());
}

// Each test gets a temporary folder holding dump.txt with "the old dump" and a buffer of 0x42
// bytes, so a check can tell whether an export replaced the file.
class ExportTaskTest : public test::TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // 1 << 20 is 1,048,576 bytes of 'B'; the dump of that many bytes ends with the offset
        // 00100000.
        m_bytes = QByteArray(1 << 20, '\x42');
        writeFile("dump.txt", "the old dump");
    }
    // Exports all of m_bytes as a hex dump over dump.txt; error is only filled when a caller
    // passes one.
    bool start(BufferExportTask& task, QString* error = nullptr)
    {
        return task.start(path("dump.txt"), ExportFormat::HexDump, raw(m_bytes),
                          std::uint64_t(m_bytes.size()), 0, error);
    }
    // Hidden files count too, so a leftover temporary file shows up even when its name would hide
    // it; after a stopped export only dump.txt may remain.
    int filesInFolder() const { return int(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size()); }

    QByteArray m_bytes;
};

TEST_F(ExportTaskTest, WritesACopyOnItsWorkerAndReportsOnTheOwnersThread)
{
    BufferExportTask task;
    QSignalSpy finished(&task, &BufferExportTask::finished);
    QSignalSpy progress(&task, &BufferExportTask::progress);
    QThread* finishedOn = nullptr;
    // With a direct connection the lambda runs on the emitting thread, so finishedOn records which
    // thread sent finished; it is later compared with the test's own thread.
    QObject::connect(
        &task, &BufferExportTask::finished, &task, [&] { finishedOn = QThread::currentThread(); },
        Qt::DirectConnection);
    // Holding the worker keeps the export running while the test checks the busy state, the copy
    // of the bytes and the untouched file; the wait gives up after 20000 ms.
    task.setHeldForTest(true);
    ASSERT_TRUE(start(task));
    ASSERT_TRUE(task.waitUntilHeldForTest(20000));
    EXPECT_TRUE(task.isRunning());

    // The bytes were copied at the start: changing them now does not reach the file.
    const QByteArray original = m_bytes;
    m_bytes.fill('\x99');
    QString error;
    EXPECT_FALSE(start(task, &error)) << "one export at a time";
    EXPECT_TRUE(error.contains(QStringLiteral("another export"))) << error.toStdString();
    EXPECT_EQ(readFile("dump.txt"), QByteArray("the old dump")) << "replaced before the end";

    task.setHeldForTest(false);
    ASSERT_TRUE(test::waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_TRUE(finished[0][0].toBool()) << finished[0][1].toString().toStdString();
    EXPECT_EQ(finishedOn, QThread::currentThread());
    EXPECT_FALSE(task.isRunning());
    ASSERT_FALSE(progress.isEmpty());
    // The last progress report covers all 1,048,576 bytes, and at most 101 reports are sent for
    // the whole export.
    EXPECT_EQ(progress.last()[0].toULongLong(), quint64(original.size()));
    EXPECT_LE(progress.size(), 101);

    const QByteArray dump = readFile("dump.txt");
    // Each line holds the offset, two groups of eight hex bytes and the bytes as text between
    // bars.
    EXPECT_TRUE(
        dump.startsWith("00000000  42 42 42 42 42 42 42 42  42 42 42 42 42 42 42 42  |BBBBBBBBBBBBBBBB|\n"));
    EXPECT_FALSE(dump.contains(" 99 "));
    EXPECT_TRUE(dump.endsWith("00100000\n"));
}

TEST_F(ExportTaskTest, CancelOrDestructionHalfwayLeavesTheOldFileAndNoTemporaryFile)
{
    // The same checks run twice: once stopped by cancel and once by destroying the task while its
    // worker is held.
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
        auto task = std::make_unique<BufferExportTask>();
        QSignalSpy finished(task.get(), &BufferExportTask::finished);
        task->setHeldForTest(true);
        ASSERT_TRUE(start(*task));
        ASSERT_TRUE(task->waitUntilHeldForTest(20000));
        if (destroy) {
            task.reset();
            // Lets any queued signal arrive, so an empty spy shows that destruction sent no
            // finished at all.
            QCoreApplication::processEvents();
            EXPECT_TRUE(finished.isEmpty());
        } else {
            task->cancel();
            ASSERT_TRUE(test::waitUntil([&] { return !finished.isEmpty(); }));
            EXPECT_FALSE(finished[0][0].toBool());
            EXPECT_EQ(finished[0][1].toString(), QDir::toNativeSeparators(path("dump.txt")) +
                                                     QStringLiteral(": the export was cancelled"));
            EXPECT_FALSE(task->isRunning());
        }
        EXPECT_EQ(readFile("dump.txt"), QByteArray("the old dump"));
        EXPECT_EQ(filesInFolder(), 1) << "temporary file left";
    }
}

TEST_F(ExportTaskTest, NothingToExportStartsNothing)
{
    BufferExportTask task;
    QString error;
    // A length of zero fails at once, with no worker and no file created.
    EXPECT_FALSE(task.start(path("none.txt"), ExportFormat::HexDump, raw(m_bytes), 0, 0, &error));
    EXPECT_FALSE(task.isRunning());
    EXPECT_TRUE(error.endsWith(QStringLiteral("there are no bytes to export"))) << error.toStdString();
    EXPECT_FALSE(exists("none.txt"));
}

} // namespace
} // namespace kq
