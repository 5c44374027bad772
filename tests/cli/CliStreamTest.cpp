// A read's data on its way out of the program: into a FIFO or a pipe whose reader is slow, absent
// or gone. Ctrl+C and SIGTERM end every wait as cancelled, a reader that leaves ends the program as
// SIGPIPE ends other tools, and "Read successful!" is said only once every byte is out.

#include "CliTestSupport.h"

#include "support/CaseName.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kq::test {
namespace {

/// A 512 KiB chip: its image is larger than a pipe holds, so its save has to wait for the reader.
constexpr const char* kLargeChip = "W25Q40BV";

/// The read end of a FIFO, opened without blocking (so before any writer) and closed at the end.
class FifoReader
{
public:
    explicit FifoReader(const QString& fifo)
        : m_fd(::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~FifoReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    /// Whether the pipe is as full as a writer that waits for room leaves it.
    bool isFull() const
    {
        int queued = 0;
        const int capacity = ::fcntl(m_fd, F_GETPIPE_SZ);
        return ::ioctl(m_fd, FIONREAD, &queued) == 0 && capacity > 0 && queued >= capacity - PIPE_BUF;
    }
    /// Everything written, once every writer has closed its end.
    QByteArray readAll() const
    {
        QByteArray all;
        char block[4096];
        for (ssize_t n; (n = ::read(m_fd, block, sizeof block)) > 0;)
            all.append(block, n);
        return all;
    }

private:
    int m_fd;
};

TEST_F(CliTest, AFifoIsWrittenIntoNotReplaced)
{
    const QByteArray image = randomBytes(256, 10);
    writeFile(QStringLiteral("chip.img"), image);
    const QString fifo = path(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The reader is there before the program starts, and 256 bytes fit into the pipe: no thread
    // has to read while the program runs.
    const FifoReader reader(fifo);
    ASSERT_TRUE(reader.isOpen());
    const RunResult r = sim({QStringLiteral("-c"), QStringLiteral("AT24C02"), QStringLiteral("--sim-image"),
                             QStringLiteral("chip.img"), QStringLiteral("read"), QStringLiteral("fifo")});
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(reader.readAll(), image);
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still a FIFO";
}

struct WaitCase
{
    const char* name;
    bool readerOpens; ///< false: nobody opens the FIFO; true: a reader opens it and reads nothing
    int signal;
    int exitCode;
};

void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliSaveWait : public CliTest, public ::testing::WithParamInterface<WaitCase>
{
};

// The chip is read; then the save waits, for a reader to open the FIFO or for room in its pipe.
// The first signal ends that wait: cancelled, with no word of success.
TEST_P(CliSaveWait, EndsOnTheFirstSignal)
{
    const WaitCase& c = GetParam();
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a signal handler only at a later call into its runtime when the signal
    // lands outside a blocking call; here, between the retried opens of the FIFO, that deferred
    // signal is at times never run (traced: the kernel delivers it to the main thread, the handler
    // is installed, and it never sets its flag), so the wait goes on. The plain and AddressSanitizer
    // builds run these cases; a full pipe's wait, a blocking poll, is covered here too.
    if (!c.readerOpens)
        GTEST_SKIP() << "ThreadSanitizer defers a signal that lands between two opens and may drop it";
#endif
    const QString fifo = path(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::optional<FifoReader> reader;
    if (c.readerOpens) {
        reader.emplace(fifo);
        ASSERT_TRUE(reader->isOpen());
    }
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.setProgram(QDir(binDir()).filePath(QStringLiteral("kq3857v-cli")));
    process.setArguments({QStringLiteral("--config"), path(QStringLiteral("config")),
                          QStringLiteral("--simulate"), QStringLiteral("--sim-speed"),
                          QLatin1String(kSimSpeed), QStringLiteral("-c"), QLatin1String(kLargeChip),
                          QStringLiteral("read"), QStringLiteral("fifo")});
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    ASSERT_TRUE(process.waitForStarted(kRunTimeoutMs));

    // The signal comes once the program waits: it says it waits for a reader, or it filled the pipe.
    process.setReadChannel(QProcess::StandardError);
    QByteArray err;
    bool waiting = false;
    QElapsedTimer timer;
    timer.start();
    while (!waiting && process.state() == QProcess::Running && timer.elapsed() < kRunTimeoutMs) {
        process.waitForReadyRead(20);
        err += process.readAllStandardError();
        waiting = c.readerOpens ? reader->isFull() : err.contains("waiting for a reader of 'fifo'");
    }
    ASSERT_EQ(process.state(), QProcess::Running) << err.toStdString();
    EXPECT_TRUE(waiting) << err.toStdString();
    ::kill(pid_t(process.processId()), c.signal);
    ASSERT_TRUE(process.waitForFinished(kRunTimeoutMs)) << "the signal did not end the wait";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), c.exitCode);
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()), QStringLiteral("Operation cancelled!\n"));
}

INSTANTIATE_TEST_SUITE_P(Cli, CliSaveWait,
                         ::testing::Values(WaitCase{"NobodyReadsCtrlC", false, SIGINT, 130},
                                           WaitCase{"NobodyReadsTerm", false, SIGTERM, 143},
                                           WaitCase{"FullPipeCtrlC", true, SIGINT, 130},
                                           WaitCase{"FullPipeTerm", true, SIGTERM, 143}),
                         CaseName());

struct PipeCase
{
    const char* name;
    const char* shellSetup; ///< run before the pipeline
};

void PrintTo(const PipeCase& c, std::ostream* os)
{
    *os << c.name;
}

class CliGoneReader : public CliTest, public ::testing::WithParamInterface<PipeCase>
{
};

// read - | head: the program ends as SIGPIPE ends other tools, the shell reporting 141, with no
// error and no success line, whether SIGPIPE came to it with its default action or ignored.
TEST_P(CliGoneReader, EndsQuietlyAsSigpipeDoes)
{
    const QString script =
        QLatin1String(GetParam().shellSetup) +
        QStringLiteral("\"$0\" --config config --simulate --sim-speed %1 -c %2 read - 2>err.txt"
                       " | head -c 16 >/dev/null; echo ${PIPESTATUS[0]}")
            .arg(QLatin1String(kSimSpeed), QLatin1String(kLargeChip));
    const RunResult r = runProgram(
        QStringLiteral("/bin/bash"),
        {QStringLiteral("-c"), script, QDir(binDir()).filePath(QStringLiteral("kq3857v-cli"))}, m_dir.path());
    EXPECT_EQ(r.out, QStringLiteral("141\n")) << r;
    const QString err = QString::fromUtf8(readFile(QStringLiteral("err.txt")));
    EXPECT_FALSE(err.contains(QLatin1String("successful"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QLatin1String("kq3857v-cli:"))) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cli, CliGoneReader,
                         ::testing::Values(PipeCase{"DefaultAction", ""},
                                           PipeCase{"Ignored", "trap '' PIPE; "}),
                         CaseName());

TEST_F(CliTest, AReadWhoseSaveFailsIsNoSuccess)
{
    // /dev/full takes the open and refuses every byte.
    const RunResult r = sim(words({"-c", "AT24C02", "read", "/dev/full"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty()) << r;
    EXPECT_TRUE(r.err.contains(QLatin1String("/dev/full: cannot write the file"))) << r;
}

} // namespace
} // namespace kq::test
