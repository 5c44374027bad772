/*
 * Tests ImageFileTask, which saves a BufferModel to an Intel HEX or raw file, or loads one into
 * it, off the owner's thread while the owner's event loop keeps running. The fixture records every
 * change, busy, progress and finished signal, and `waitForFinished()` spins the loop until one
 * finished arrives. WorkerPause blocks the worker inside its first progress report, so a cancel or
 * a destruction can be aimed at a job still under way. Placement is checked against
 * `loadImageFile` on a DataBuffer, and failed or cancelled jobs must leave buffer and file as they
 * were. A 16 MiB random image and its two files are made once for the whole suite.
 */
#include "files/ImageFileTask.h"

#include "buffer/BufferModel.h"
#include "buffer/DataBuffer.h"
#include "support/CaseName.h"
#include "support/TestData.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kq {
namespace {

using test::bufferSetting;
using test::Bytes;
using test::hexRecord;
using Range = std::pair<quint64, quint64>;

// The model size for most tests: 300 distinct bytes, so any misplaced byte shows.
constexpr std::uint32_t kSmall = 300;
// Large enough that a job spans many blocks: 16 MiB is about 38 MB of Intel HEX text.
constexpr std::uint32_t kBig = 16u << 20;

// Holds the worker at its first progress report until the owner lets it go, so that a cancel
// lands in the middle of a job however fast the machine is.
class WorkerPause
{
public:
    // DirectConnection runs the lambda on the worker's thread inside its emit, so blocking there
    // stops the worker itself.
    explicit WorkerPause(ImageFileTask& task)
    {
        m_connection = QObject::connect(
            &task, &ImageFileTask::progress, &task,
            [this](quint64 done, quint64 total) {
                // The exchange lets only the first report pause; later ones, or one arriving after
                // the destructor has started, pass straight through.
                if (m_first.exchange(false)) {
                    // Stored before `m_reached` is released, so the owner reads it only after
                    // `waitUntilReached()` succeeds.
                    m_at = {done, total};
                    m_reached.release();
                    m_resume.acquire();
                    // `m_left` tells the destructor that the worker no longer touches this object.
                    m_left.release();
                }
            },
            Qt::DirectConnection);
    }
    // The connection is cut first, so no new report can enter. The release frees a worker that is
    // held here, and `m_left` is awaited only if a worker actually entered, that is, when
    // `m_first` was already false.
    ~WorkerPause()
    {
        QObject::disconnect(m_connection);
        resume();
        // A worker held here may wake from the pause only after this is gone: wait until it has
        // left (and keep one that has not come yet from coming at all).
        if (!m_first.exchange(false))
            m_left.acquire();
    }

    // Waits up to a minute; false means the worker never reported.
    bool waitUntilReached() { return m_reached.tryAcquire(1, 60000); }
    void resume()
    {
        // The flag releases `m_resume` at most once, so an explicit `resume()` followed by the
        // destructor's call leaves no stray permit.
        if (!m_resumed.exchange(true))
            m_resume.release();
    }
    Range at() const { return m_at; }

private:
    QMetaObject::Connection m_connection;
    std::atomic<bool> m_first{true};
    std::atomic<bool> m_resumed{false};
    QSemaphore m_reached;
    QSemaphore m_resume;
    QSemaphore m_left;
    Range m_at;
};

// A model of distinct bytes with a task on it, and everything both of them report.
class ImageFileTaskTest : public testing::Test
{
protected:
    // Big files are made once, by the first test that asks, for the whole suite.
    static const Bytes& big()
    {
        // Made lazily by whichever test asks first; `bigFile()` calls `big()` so the files exist
        // before any path is handed out.
        if (!s_dir) {
            s_dir = std::make_unique<QTemporaryDir>();
            // Seed 3 gives the same 16 MiB each run; `saveImageFile` then writes one HEX and one
            // raw file from it.
            s_big = test::toBytes(test::randomBytes(kBig, 3));
            QString error;
            EXPECT_TRUE(saveImageFile(bigFile("hex"), s_big.data(), kBig, &error)) << error.toStdString();
            EXPECT_TRUE(saveImageFile(bigFile("bin"), s_big.data(), kBig, &error)) << error.toStdString();
        }
        return s_big;
    }
    static QString bigFile(const char* extension)
    {
        if (!s_dir)
            big();
        return s_dir->filePath(QStringLiteral("big.") + QLatin1String(extension));
    }
    // Deletes the temporary folder with both big files and frees the 16 MiB once the suite ends.
    static void TearDownTestSuite()
    {
        s_dir.reset();
        s_big = Bytes();
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Every test starts from 300 random bytes, which `m_before` remembers.
        startWith(test::toBytes(test::randomBytes(kSmall, 11)));
        QObject::connect(&m_model, &BufferModel::changed,
                         [this](quint64 offset, quint64 length) { m_changes.emplace_back(offset, length); });
        QObject::connect(&m_model, &BufferModel::busyChanged, [this](bool busy) { m_busy.push_back(busy); });
        // Through a context object on this thread: progress comes from the worker.
        QObject::connect(&m_task, &ImageFileTask::progress, &m_context,
                         [this](quint64 done, quint64 total) { m_progress.emplace_back(done, total); });
        QObject::connect(&m_task, &ImageFileTask::finished, [this](bool ok, const QString& error) {
            ++m_finished;
            m_ok = ok;
            m_error = error;
        });
    }

    // `m_changes` is cleared so the reset and write done here are not counted against the job
    // under test.
    void startWith(const Bytes& bytes)
    {
        ASSERT_EQ(m_model.resetBuffer(bytes.size()), BufferError::None);
        ASSERT_EQ(m_model.write(0, bytes.data(), bytes.size()), BufferError::None);
        m_before = bytes;
        m_changes.clear();
    }

    // Runs the owner's event loop until the task reports (at most a minute); true when it
    // reported success.
    bool waitForFinished()
    {
        // Counts finished reports to check that exactly one arrived during this wait.
        const int before = m_finished;
        QEventLoop loop;
        const auto c = QObject::connect(&m_task, &ImageFileTask::finished, &loop, &QEventLoop::quit);
        // Caps the wait at 60 s, so a job that never reports fails the test instead of hanging.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(c);
        EXPECT_EQ(m_finished, before + 1) << "finished did not come once within a minute";
        return m_ok;
    }

    Bytes modelBytes() const
    {
        // Reads the model's storage directly, without signals.
        const std::uint8_t* p = m_model.dataBuffer().constData();
        return Bytes(p, p + m_model.size());
    }

    // Compared as a flag rather than with EXPECT_EQ: a 16 MiB difference is not worth printing.
    void expectBufferUntouched()
    {
        EXPECT_TRUE(modelBytes() == m_before) << "the buffer changed";
        EXPECT_TRUE(m_changes.empty());
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline Bytes s_big;

    QTemporaryDir m_dir;
    QObject m_context;
    BufferModel m_model;
    ImageFileTask m_task{m_model};
    Bytes m_before;
    std::vector<Range> m_changes;
    std::vector<bool> m_busy;
    std::vector<Range> m_progress;
    int m_finished = 0;
    bool m_ok = false;
    QString m_error;
};

// --- Round trips --------------------------------------------------------------------------------

TEST_F(ImageFileTaskTest, SaveAndLoadRoundTripThroughTheWorker)
{
    // 70000 bytes: two 64 KiB windows of Intel HEX.
    const Bytes data = test::toBytes(test::randomBytes(70000, 5));
    // The same round trip runs for each format.
    for (const QString name : {"image.hex", "image.bin"}) {
        SCOPED_TRACE(name.toStdString());
        startWith(data);
        m_busy.clear();
        m_progress.clear();
        // `save()` returns while the job is still running; the result comes only through finished.
        ASSERT_TRUE(m_task.save(path(name)));
        EXPECT_TRUE(m_task.isRunning());
        ASSERT_TRUE(waitForFinished()) << m_error.toStdString();
        // The model is busy exactly once, for the length of the job.
        EXPECT_EQ(m_busy, (std::vector<bool>{true, false}));
        ASSERT_FALSE(m_progress.empty());
        // Save progress counts buffer bytes: the last report is 70000 of 70000.
        EXPECT_EQ(m_progress.back(), Range(70000, 70000));
        // No access to the buffer is left open after the job.
        EXPECT_EQ(m_model.dataBuffer().accessCount(), 0);

        // The bytes are zeroed so the load has to restore every one of them.
        ASSERT_EQ(m_model.fill(0, 70000, QByteArray(1, '\0')), BufferError::None);
        m_changes.clear();
        m_progress.clear();
        ASSERT_TRUE(m_task.load(path(name), bufferSetting(0, 0, true)));
        ASSERT_TRUE(waitForFinished()) << m_error.toStdString();
        EXPECT_TRUE(modelBytes() == data);
        // One change signal covers the whole 70000 bytes.
        EXPECT_EQ(m_changes, std::vector<Range>{Range(0, 70000)});
        ASSERT_FALSE(m_progress.empty());
        EXPECT_EQ(m_progress.back().first, m_progress.back().second);
        // Load progress counts file bytes, so for the HEX file the total is the file's size, not
        // 70000.
        EXPECT_EQ(m_progress.back().second, quint64(QFileInfo(path(name)).size()));
        EXPECT_FALSE(m_task.isRunning());
    }
}

// The task places the image itself (one change signal, only the bytes that change); the result
// must be what loadImageFile gives for the same file and setting.
struct PlaceCase
{
    const char* name;
    QString fileName;
    QByteArray content;
    BufferSetting s;
    std::vector<Range> changed;
};

void PrintTo(const PlaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImageFileTaskPlacement : public ImageFileTaskTest, public testing::WithParamInterface<PlaceCase>
{
};

TEST_P(ImageFileTaskPlacement, MatchesLoadImageFileWithOneChangeForWhatChanged)
{
    // The reference is the same 300 starting bytes loaded synchronously by `loadImageFile`; the
    // task must give the same bytes.
    const PlaceCase& c = GetParam();
    ASSERT_TRUE(test::writeFile(path(c.fileName), c.content));
    DataBuffer reference;
    reference.resetBuffer(kSmall);
    std::memcpy(BufferAccess(reference).data(), m_before.data(), kSmall);
    QString error;
    ASSERT_TRUE(loadImageFile(path(c.fileName), c.s, reference, &error)) << error.toStdString();

    ASSERT_TRUE(m_task.load(path(c.fileName), c.s));
    ASSERT_TRUE(waitForFinished()) << m_error.toStdString();
    EXPECT_EQ(modelBytes(), Bytes(reference.constData(), reference.constData() + kSmall));
    // Only ranges that really changed are signalled, as (offset, length), at most once.
    EXPECT_EQ(m_changes, c.changed);
}

// As the expected ranges show, `bufferSetting` takes a file address or offset, a buffer offset, a
// fill flag and a fill byte. For example, HEX bytes at 0x10 taken from 0x10 into offset 2 change
// {2, 4}. Taking from 0x14 leaves nothing. With fill on, all 300 bytes change. Raw bytes from 0x40
// into 0x10 fill the remaining 284. A 20-byte file read from offset 4 gives 16 bytes at 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageFileTaskPlacement,
    testing::Values(PlaceCase{"HexWithFillChangesTheWholeBuffer",
                              "edge.hex",
                              QByteArray::fromStdString(hexRecord(0, 0x10, {1, 2, 3, 4})),
                              bufferSetting(0, 0, true, 0x00),
                              {{0, kSmall}}},
                    PlaceCase{"HexWithoutFillAtOffsets",
                              "edge.hex",
                              QByteArray::fromStdString(hexRecord(0, 0x10, {1, 2, 3, 4})),
                              bufferSetting(0x10, 2, false),
                              {{2, 4}}},
                    PlaceCase{"HexWithoutFillPastItsEndChangesNothing",
                              "edge.hex",
                              QByteArray::fromStdString(hexRecord(0, 0x10, {1, 2, 3, 4})),
                              bufferSetting(0x14, 0, false),
                              {}},
                    PlaceCase{"HexLargerThanTheBufferIsCut",
                              "high.hex",
                              QByteArray::fromStdString(hexRecord(4, 0, {0x00, 0x02}) + "\n" +
                                                        hexRecord(0, 0, {9})),
                              bufferSetting(0, 0, false),
                              {{0, kSmall}}},
                    PlaceCase{"BinWithoutFillFromAFileOffset",
                              "data.bin",
                              test::toByteArray(test::toBytes(test::randomBytes(400, 8))),
                              bufferSetting(0x40, 0x10, false),
                              {{0x10, kSmall - 0x10}}},
                    PlaceCase{"ShortBinWithoutFill",
                              "data.bin",
                              test::toByteArray(test::toBytes(test::randomBytes(20, 8))),
                              bufferSetting(4, 100, false),
                              {{100, 16}}}),
    test::CaseName());

// --- Failures leave everything as it was --------------------------------------------------------

struct BadLoad
{
    const char* name;
    QString fileName;
    std::optional<QByteArray> content; // no file at all when empty
    BufferSetting s;
    const char* message;
};

void PrintTo(const BadLoad& c, std::ostream* os)
{
    *os << c.name;
}

class ImageFileTaskBadLoad : public ImageFileTaskTest, public testing::WithParamInterface<BadLoad>
{
};

TEST_P(ImageFileTaskBadLoad, LeavesTheBufferAndSaysWhy)
{
    const BadLoad& c = GetParam();
    if (c.content) {
        ASSERT_TRUE(test::writeFile(path(c.fileName), *c.content));
    }
    // `load()` itself accepts the job even for a missing file; the failure is reported only
    // through finished.
    ASSERT_TRUE(m_task.load(path(c.fileName), c.s));
    EXPECT_FALSE(waitForFinished());
    // `startsWith` requires the file name (and, for HEX, the line) first but allows more text
    // after it.
    EXPECT_TRUE(m_error.startsWith(c.message)) << m_error.toStdString();
    // A failed load is not counted as cancelled.
    EXPECT_FALSE(m_task.wasCancelled());
    expectBufferUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageFileTaskBadLoad,
    testing::Values(BadLoad{"BadRecordNamesFileAndLine", "bad.hex",
                            QByteArray::fromStdString(hexRecord(0, 0, {1, 2}) + "\n\n:0400100001020304E3\n"),
                            bufferSetting(0, 0, true), "bad.hex:3: record checksum is 0xE3, expected 0xE2"},
                    BadLoad{"MissingFile", "absent.bin", std::nullopt, bufferSetting(0, 0, true),
                            "absent.bin: cannot open the file"},
                    BadLoad{"FileOffsetBeyondTheFile", "ten.bin", QByteArray(10, 'x'),
                            bufferSetting(11, 0, true),
                            "ten.bin: file offset 0x0000000B is beyond the end of the file (10 bytes)"}),
    test::CaseName());

TEST_F(ImageFileTaskTest, BufferResizedDuringTheLoadIsNotOverwritten)
{
    ASSERT_TRUE(test::writeFile(path("a.bin"), QByteArray(10, 'x')));
    ASSERT_TRUE(m_task.load(path("a.bin"), bufferSetting(0, 0, true)));
    // The owner resets the buffer (another chip) before the worker's result arrives.
    startWith(test::toBytes(test::randomBytes(kSmall * 2, 4)));
    EXPECT_FALSE(waitForFinished());
    EXPECT_TRUE(m_error.startsWith("a.bin: the buffer changed size")) << m_error.toStdString();
    // Checked against the new 600 bytes: the 10 bytes read from the file are not placed.
    expectBufferUntouched();
}

// --- Cancellation -------------------------------------------------------------------------------

TEST_F(ImageFileTaskTest, CancelledLoadLeavesTheBufferUntouched)
{
    // As big as the file: a raw file is read no further than the buffer reaches.
    startWith(Bytes(kBig, 0x5A));
    for (const char* extension : {"hex", "bin"}) {
        SCOPED_TRACE(extension);
        // Made anew for each file type; at the end of each pass its destructor waits until the
        // worker has left the pause.
        WorkerPause pause(m_task);
        ASSERT_TRUE(m_task.load(bigFile(extension), bufferSetting(0, 0, true)));
        ASSERT_TRUE(pause.waitUntilReached());
        // The worker is held at its first report, so this cancel always lands before the job can
        // go further.
        m_task.cancel();
        pause.resume();
        EXPECT_FALSE(waitForFinished());

        EXPECT_TRUE(m_task.wasCancelled());
        EXPECT_EQ(m_error, QStringLiteral("big.%1: reading was cancelled").arg(extension));
        // The pause came before the end, so the job really was cut off mid-file.
        EXPECT_LT(pause.at().first, pause.at().second);
        expectBufferUntouched();
        // Reports how far the last progress seen by the owner had got.
        std::printf("big.%s: load cancelled after %llu of %llu bytes\n", extension,
                    static_cast<unsigned long long>(m_progress.back().first),
                    static_cast<unsigned long long>(m_progress.back().second));
    }
}

// Cancels on the owner's thread just as the worker's finished read is delivered: the whole file
// has been parsed, and only the placement is left to refuse.
class CancelOnDelivery : public QObject
{
public:
    // A filter on the task sees every event sent to it, including queued calls to its slots.
    explicit CancelOnDelivery(ImageFileTask& task) : m_task(task) { task.installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Queued slot calls arrive as `QEvent::MetaCall`. Cancelling here sets the cancel just
        // before the delivered call runs, and returning false lets it run.
        if (event->type() == QEvent::MetaCall)
            m_task.cancel();
        return false;
    }

private:
    ImageFileTask& m_task;
};

TEST_F(ImageFileTaskTest, CancelAfterTheLastBlockStillLeavesTheBufferUntouched)
{
    ASSERT_TRUE(test::writeFile(path("small.bin"), QByteArray(10, 'x')));
    CancelOnDelivery canceller(m_task);
    ASSERT_TRUE(m_task.load(path("small.bin"), bufferSetting(0, 0, true)));
    EXPECT_FALSE(waitForFinished());
    EXPECT_TRUE(m_task.wasCancelled());
    EXPECT_EQ(m_error, "small.bin: reading was cancelled");
    ASSERT_FALSE(m_progress.empty());
    // Progress reached 10 of 10, so the whole file had been read and only the placement was
    // refused.
    EXPECT_EQ(m_progress.back(), Range(10, 10)) << "the read was not complete";
    expectBufferUntouched();
}

TEST_F(ImageFileTaskTest, CancelledSaveKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    // The big image makes the save span many blocks, so the pause lands mid-file.
    startWith(big());
    const QByteArray old("the file as it was");
    for (const QString name : {"keep.hex", "keep.bin"}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(test::writeFile(path(name), old));
        WorkerPause pause(m_task);
        ASSERT_TRUE(m_task.save(path(name)));
        ASSERT_TRUE(pause.waitUntilReached());
        m_task.cancel();
        pause.resume();
        EXPECT_FALSE(waitForFinished());

        EXPECT_TRUE(m_task.wasCancelled());
        EXPECT_EQ(m_error, name + ": saving was cancelled");
        EXPECT_LT(pause.at().first, pause.at().second);
        // The cancelled save leaves the old content in place.
        EXPECT_EQ(test::readFile(path(name)), old);
        // Only the target file is in the folder; hidden files are listed too, so no temporary file
        // remains.
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name})
            << "a temporary file was left";
        EXPECT_FALSE(m_model.isBusy());
        // Removed so the next pass's folder check sees only its own file.
        QFile::remove(path(name));
    }
}

// --- The model during a job ---------------------------------------------------------------------

TEST_F(ImageFileTaskTest, ModelRefusesEditsWhileASaveRunsAndOneJobRunsAtATime)
{
    // The big image keeps the worker busy long enough that the checks below run while the job is
    // held.
    startWith(big());
    WorkerPause pause(m_task);
    ASSERT_TRUE(m_task.save(path("image.hex")));
    ASSERT_TRUE(pause.waitUntilReached());

    // The worker is writing: the owner cannot change the bytes under it.
    EXPECT_TRUE(m_model.isBusy());
    const std::uint8_t zero = 0;
    // While a save runs, `write`, `fill` and `resetBuffer` all report Busy, but `read` still
    // works.
    EXPECT_EQ(m_model.write(0, &zero, 1), BufferError::Busy);
    EXPECT_EQ(m_model.fill(0, 4, QByteArray(1, '\0')), BufferError::Busy);
    EXPECT_EQ(m_model.resetBuffer(16), BufferError::Busy);
    EXPECT_EQ(m_model.read(0, 4), QByteArray(reinterpret_cast<const char*>(big().data()), 4));
    // A second job of either kind is refused while one runs.
    EXPECT_FALSE(m_task.save(path("other.hex")));
    EXPECT_FALSE(m_task.load(bigFile("hex"), bufferSetting(0, 0, true)));
    pause.resume();
    ASSERT_TRUE(waitForFinished()) << m_error.toStdString();

    EXPECT_EQ(m_busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(m_model.write(0, &zero, 1), BufferError::None);
    // The task's HEX output matches what `saveImageFile` wrote for the same bytes.
    EXPECT_EQ(test::readFile(path("image.hex")), test::readFile(bigFile("hex")));

    // A model some other worker holds is not the task's to save or load into.
    m_model.setBusy(true);
    EXPECT_FALSE(m_task.save(path("image.hex")));
    EXPECT_FALSE(m_task.load(bigFile("hex"), bufferSetting(0, 0, true)));
    EXPECT_FALSE(m_task.isRunning());
    m_model.setBusy(false);
    EXPECT_EQ(m_finished, 1);
}

TEST_F(ImageFileTaskTest, OwnerThreadStaysFreeDuringALoad)
{
    startWith(Bytes(kBig, 0x00));
    const QString file = bigFile("hex");
    std::atomic<int> progressOnOwner{0};
    QThread* const owner = QThread::currentThread();
    // DirectConnection runs this on the thread that emits, so it counts any report emitted on the
    // owner's thread.
    QObject::connect(
        &m_task, &ImageFileTask::progress, &m_task,
        [&](quint64, quint64) { progressOnOwner += QThread::currentThread() == owner; },
        Qt::DirectConnection);

    int ticks = 0;
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    // A 5 ms timer on the owner's loop measures how long the loop goes unserved while the load
    // runs.
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    timer.start();
    ASSERT_TRUE(m_task.load(file, bufferSetting(0, 0, true)));
    // Nothing has finished yet when `load()` returns, so the work was not done inside the call.
    EXPECT_EQ(m_finished, 0) << "load() returned only after the work";
    ASSERT_TRUE(waitForFinished()) << m_error.toStdString();
    const qint64 elapsed = clock.elapsed();
    timer.stop();

    EXPECT_TRUE(modelBytes() == big());
    EXPECT_EQ(progressOnOwner, 0) << "progress came from the owner's thread";
    // Throttled: about 256 steps for some 38 MB, not one a block or a record.
    EXPECT_GE(m_progress.size(), 2u);
    EXPECT_LE(m_progress.size(), 258u);
    // Ticks are required only if the load took at least 100 ms, long enough for a 5 ms timer to
    // have been due.
    if (elapsed >= 100) {
        EXPECT_GT(ticks, 0) << "the owner's timer never ran during " << elapsed << " ms";
    }
    std::printf("16 MiB Intel HEX load: %lld ms, 5 ms timer ticked %d times, longest gap %lld ms, "
                "%zu progress reports\n",
                static_cast<long long>(elapsed), ticks, static_cast<long long>(longestGap),
                m_progress.size());
}

// Destroying the task mid-job: it stops, no finished comes afterwards, the model is free, and
// neither the buffer nor the file is left half done.
TEST_F(ImageFileTaskTest, DestroyedMidJobStopsCleanly)
{
    // The big image makes the save long enough that the task is destroyed before it ends.
    startWith(big());
    const QByteArray old("the file as it was");
    ASSERT_TRUE(test::writeFile(path("keep.bin"), old));
    int finished = 0;
    {
        // The task lives only in this scope, so it is destroyed right after the save starts.
        ImageFileTask task(m_model);
        QObject::connect(&task, &ImageFileTask::finished, [&] { ++finished; });
        ASSERT_TRUE(task.save(path("keep.bin")));
    }
    // Destruction releases the model's busy state.
    EXPECT_FALSE(m_model.isBusy());
    const QByteArray file = test::readFile(path("keep.bin"));
    // The file is either untouched or complete; a complete raw save equals the image's bytes.
    EXPECT_TRUE(file == old || file == test::toByteArray(big())) << "a file of " << file.size() << " bytes";
    // No temporary file remains after the destroyed save.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.bin"});

    {
        ImageFileTask task(m_model);
        QObject::connect(&task, &ImageFileTask::finished, [&] { ++finished; });
        // Declared after the task, so it lets the worker go on just before the task is destroyed:
        // the job is then surely under way and far from its end.
        WorkerPause pause(task);
        ASSERT_TRUE(task.load(bigFile("hex"), bufferSetting(0, 0, true, 0x00)));
        ASSERT_TRUE(pause.waitUntilReached()) << "no progress from the worker";
        EXPECT_LT(pause.at().first, pause.at().second);
    }
    // Delivers anything still queued, so a finished posted before destruction would be counted
    // now.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 0);
    // The load never placed its data, so the model still holds `big()` and emitted no change.
    expectBufferUntouched();
}

} // namespace
} // namespace kq
