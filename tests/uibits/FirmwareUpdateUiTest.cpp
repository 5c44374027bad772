// The window side of the firmware update, on the simulated programmer in simulated time: what the
// user sees for each outcome, the file refused before the programmer is touched, and the download
// that the window must not break off.

#include "app/ConnectionController.h"
#include "app/DeviceThread.h"
#include "app/FirmwareUpdate.h"
#include "app/Session.h"
#include "app/ui/CStatusBarWithProgress.h"
#include "buffer/DataBuffer.h"
#include "catalogue/ChipCatalogue.h"
#include "link/CQDDevice.h"
#include "link/ProgrammerProtocol.h"
#include "app/ui/FirmwareUpdateUi.h"
#include "settings/CMultiLanguage.h"
#include "sim/SimulatedProgrammer.h"
#include "sim/UpdateImage.h"
#include "support/EventWait.h"
#include "support/TestFiles.h"
#include "support/TestPrograms.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>

namespace kq {
namespace {

using test::waitUntil;

// Parses version into a FirmwareVersion and builds an update file for it with buildUpdateFile. A
// failure in either step is recorded as a non-fatal failure and the result is still returned, so
// the test carries on and fails later on what the window does with it.
QByteArray updateFile(const char* version)
{
    FirmwareVersion v;
    QString error;
    EXPECT_TRUE(FirmwareVersion::parse(QString::fromLatin1(version), v, &error));
    QByteArray file;
    EXPECT_TRUE(buildUpdateFile(v, 4096, file, &error)) << error.toStdString();
    return file;
}

// One record per call of the replaced message box, kept in call order.
struct Message
{
    QMessageBox::Icon icon;
    QString caption;
    QString text;
};

/// The parts of a window the update uses, with the modal boxes replaced by records.
struct Window
{
    // Members are built in declaration order: widget, then statusBar, then ui. So ui receives a
    // status bar and parent that already exist, and at destruction ui goes first. The three
    // callbacks replace the modal dialogs so that start() never blocks.
    Window(FirmwareUpdate& update, ConnectionController& connection, const CMultiLanguage& texts)
        : ui(update, connection, statusBar, texts, &widget)
    {
        // Records the filter offered and returns chosen. An empty chosen acts as a cancelled
        // chooser.
        ui.setFileChooser([this](QWidget*, const QString& filter) {
            filters = filter;
            return chosen;
        });
        ui.setMessageBox(
            [this](QWidget*, QMessageBox::Icon icon, const QString& caption, const QString& text) {
                messages.push_back({icon, caption, text});
            });
        // Answers every question with answer and keeps each text, so tests can count how often one
        // was asked.
        ui.setQuestion([this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return answer;
        });
        // Each finished signal adds one. Tests wait for this count to reach the previous value
        // plus the number of start() calls that finish.
        QObject::connect(&ui, &FirmwareUpdateUi::finished, [this] { ++finishedCount; });
    }

    QWidget widget;
    CStatusBarWithProgress statusBar{&widget};
    FirmwareUpdateUi ui;
    QString chosen;
    QString filters;
    // true means every confirmation is accepted unless a test sets it to false.
    bool answer = true;
    QStringList questions;
    std::vector<Message> messages;
    int finishedCount = 0;
};

class FirmwareUpdateUiTest : public test::TempFolderTest
{
protected:
    // Points KQ3857V_CONFIG_DIR at the temporary folder before any session opens. It then loads
    // device.dat from the binary folder and installs the built-in languages that the Window texts
    // come from.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        qputenv("KQ3857V_CONFIG_DIR", path(QString()).toLocal8Bit());
        ASSERT_TRUE(m_catalogue.loadCatalogue(test::binDir() + QStringLiteral("/device.dat")));
        m_texts = std::make_unique<CMultiLanguage>(path(QString()));
        m_texts->installBuiltInLanguages();
    }
    void TearDown() override { qunsetenv("KQ3857V_CONFIG_DIR"); }

    // Resolves the W25Q64JV entry, sizes the buffer to its capacity, and opens a simulated session
    // with the given fault names and trace path. The Window is built last, on that session's
    // firmware update and connection controller, so it replaces any window from an earlier call.
    void open(QStringList faults = {}, QString trace = {})
    {
        const ChipLookup chip = resolveChip(m_catalogue, QStringLiteral("W25Q64JV"));
        ASSERT_NE(chip.chip, nullptr);
        m_buffer.resetBuffer(chip.chip->capacity);
        SessionOptions options;
        options.simulate = true;
        options.simSpeed = 0;
        options.simFaults = std::move(faults);
        options.traceFile = std::move(trace);
        QString error;
        ASSERT_TRUE(m_session.open(options, m_catalogue, chip.chip, m_buffer, m_texts.get(), &error))
            << error.toStdString();
        m_window = std::make_unique<Window>(m_session.firmware(), m_session.connection(), *m_texts);
    }

    // Writes the bytes under name in the temporary folder and returns the full path, ready to be
    // put in chosen.
    QString upf(const QString& name, const QByteArray& bytes)
    {
        writeFile(name, bytes);
        return path(name);
    }

    ChipCatalogue m_catalogue;
    DataBuffer m_buffer;
    std::unique_ptr<CMultiLanguage> m_texts;
    Session m_session;
    std::unique_ptr<Window> m_window; // first to go: it holds on to the session's parts
};

// The full path of a good update: a connected programmer, one confirmation, the transfer, one
// information box, the simulator reporting 1.42, and the rescan finding it again.
TEST_F(FirmwareUpdateUiTest, ASuccessfulUpdateIsReportedAndTheProgrammerFoundAgain)
{
    open();
    ConnectionController& connection = m_session.connection();
    connection.start(false);
    ASSERT_TRUE(waitUntil([&] { return connection.connected(); }));
    Window& w = *m_window;
    w.chosen = upf(QStringLiteral("new.upf"), updateFile("1.42"));

    std::vector<int> panes;
    bool sawWait = false;
    bool sawDownloading = false;
    // With w.widget as the context object, this lambda is disconnected if the window goes first.
    // Each progress report samples the result pane. At the first FirmwareWrite stage, cancelWait()
    // is called to show that cancelling no longer stops the transfer.
    QObject::connect(&m_session.firmware(), &FirmwareUpdate::progress, &w.widget,
                     [&](ProgressStage stage, quint64, quint64) {
                         sawWait |= w.statusBar.paneText(CStatusBarWithProgress::ResultPane) ==
                                    QStringLiteral("Waiting for connection..");
                         if (stage == ProgressStage::FirmwareWrite) {
                             sawDownloading |= w.ui.downloading();
                             w.ui.cancelWait(); // too late: the download runs to its end
                         }
                     });
    w.ui.start();
    EXPECT_TRUE(w.filters.contains(QLatin1String("*.upf")));
    EXPECT_TRUE(w.ui.isRunning());
    // waitUntil polls until the window has reported one finish. ASSERT stops the test if it never
    // comes.
    ASSERT_TRUE(waitUntil([&] { return w.finishedCount == 1; }));

    EXPECT_EQ(w.questions.size(), 1);
    EXPECT_TRUE(sawWait);
    EXPECT_TRUE(sawDownloading) << "downloading() once the image transfer began";
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(w.messages[0].caption, QStringLiteral("Congratulation"));
    EXPECT_EQ(w.messages[0].text, QStringLiteral("Update firmware successful!"));
    EXPECT_EQ(m_session.simulator()->firmwareVersion(), QStringLiteral("1.42"));
    EXPECT_FALSE(w.ui.isRunning());
    EXPECT_FALSE(w.ui.downloading());
    EXPECT_FALSE(w.statusBar.progressShown());
    // The rescan finds the restarted programmer with its new version.
    ASSERT_TRUE(waitUntil([&] {
        return connection.connected() && connection.state().programmerVersion == QStringLiteral("1.42");
    }));
}

// The "unplug" fault leaves no programmer to find. The wait ends with "Timeout!" in the result
// pane and no message box, only after at least 4900 ms on the session's clock, and the simulator
// keeps version 1.00.
TEST_F(FirmwareUpdateUiTest, WithoutAProgrammerTheWaitEndsAsTimeout)
{
    open({QStringLiteral("unplug")});
    Window& w = *m_window;
    w.chosen = upf(QStringLiteral("new.upf"), updateFile("1.42"));
    w.ui.start();
    ASSERT_TRUE(waitUntil([&] { return w.finishedCount == 1; }));
    EXPECT_EQ(w.statusBar.paneText(CStatusBarWithProgress::ResultPane), QStringLiteral("Timeout!"));
    EXPECT_TRUE(w.messages.empty());
    EXPECT_FALSE(w.statusBar.progressShown());
    EXPECT_GE(m_session.clock().nowMs(), 4900u) << "about 5 s of waiting";
    EXPECT_EQ(m_session.simulator()->firmwareVersion(), QStringLiteral("1.00"));
}

// Each malformed file must end in exactly one warning that names the file, with no question asked.
// The USB trace, read after shutdown, must show that no control transfer was made.
TEST_F(FirmwareUpdateUiTest, FilesThatCannotBeUpdatesAreRefusedBeforeAnythingIsSent)
{
    const QString trace = path(QStringLiteral("usb.trace"));
    open({}, trace);
    Window& w = *m_window;
    const QByteArray good = updateFile("1.42");
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    // The byte cases are: nothing at all; only the last 8 bytes of a good file; only its first
    // 519; a good file with 100 extra 0xFF bytes; one filled past kMaxFirmwareImageSize by a block
    // and a trailer. The last case is a valid file whose name does not end in .upf.
    const Case cases[] = {
        {"empty.upf", {}},
        {"trailer-only.upf", good.right(8)},
        {"short.upf", good.left(519)},
        {"partial-block.upf", good + QByteArray(100, '\xFF')},
        {"larger-than-the-flash.upf",
         QByteArray(kMaxFirmwareImageSize + kFirmwareBlockSize + kFirmwareTrailerSize, '\xFF')},
        {"image.bin", good}, // through "All Files": not an update file
    };
    int finished = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.messages.clear();
        w.chosen = upf(QString::fromLatin1(c.name), c.bytes);
        w.ui.start();
        // finished keeps the count after the previous case, so each wait is for exactly one more
        // finish.
        ASSERT_TRUE(waitUntil([&] { return w.finishedCount == finished + 1; }));
        finished = w.finishedCount;
        ASSERT_EQ(w.messages.size(), 1u);
        EXPECT_EQ(w.messages[0].icon, QMessageBox::Warning);
        EXPECT_TRUE(w.messages[0].text.contains(
            QStringLiteral("This file is not a firmware update file for this programmer.")));
        EXPECT_TRUE(w.messages[0].text.contains(QString::fromLatin1(c.name)));
        EXPECT_FALSE(w.ui.isRunning());
    }
    // A file that cannot be read says so.
    w.messages.clear();
    // This path is never written, so reading it fails.
    w.chosen = path(QStringLiteral("no-such-file.upf"));
    w.ui.start();
    ASSERT_TRUE(waitUntil([&] { return w.finishedCount == finished + 1; }));
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_TRUE(w.messages[0].text.contains(QStringLiteral("The update file could not be read.")));

    // Declining the question is refusing too.
    w.answer = false;
    w.messages.clear();
    w.chosen = upf(QStringLiteral("new.upf"), good);
    w.ui.start();
    // finished was not advanced after the missing-file case, so +2 counts that finish and the
    // declined one.
    ASSERT_TRUE(waitUntil([&] { return w.finishedCount == finished + 2; }));
    EXPECT_TRUE(w.messages.empty());
    // A cancelled chooser starts nothing at all.
    w.chosen.clear();
    w.ui.start();
    EXPECT_FALSE(w.ui.isRunning());

    EXPECT_FALSE(m_session.firmware().isRunning());
    m_session.shutdown();
    EXPECT_FALSE(test::readFile(trace).contains("control")) << "the programmer was sent nothing";
    // Across all these starts, only the declined new.upf passed the file checks and reached the
    // question.
    EXPECT_EQ(w.questions.size(), 1) << "the question comes only for a file that passed";
}

/// A programmer whose firmware ignores the request for its bootloader.
class DeafToBootloader final : public UsbBackend
{
public:
    // Holds the wrapped backend by reference, so that backend must outlive this object. Every call
    // except controlMsg is forwarded unchanged.
    explicit DeafToBootloader(UsbBackend& inner) : m_inner(inner) {}
    void init() override { m_inner.init(); }
    int findBusses() override { return m_inner.findBusses(); }
    int findDevices() override { return m_inner.findDevices(); }
    std::vector<UsbDeviceInfo> devices() override { return m_inner.devices(); }
    UsbHandle open(const UsbDeviceInfo& d) override { return m_inner.open(d); }
    int close(UsbHandle h) override { return m_inner.close(h); }
    int claimInterface(UsbHandle h, int i) override { return m_inner.claimInterface(h, i); }
    int releaseInterface(UsbHandle h, int i) override { return m_inner.releaseInterface(h, i); }
    int bulkWrite(UsbHandle h, int e, const std::uint8_t* d, int s, int t) override
    {
        return m_inner.bulkWrite(h, e, d, s, t);
    }
    int bulkRead(UsbHandle h, int e, std::uint8_t* d, int s, int t) override
    {
        return m_inner.bulkRead(h, e, d, s, t);
    }
    // A request equal to BootloaderReq is counted and answered with 0 without reaching the wrapped
    // backend, so the programmer never restarts into its bootloader. All other control messages
    // are forwarded.
    int controlMsg(UsbHandle h, int type, int request, int value, int index, std::uint8_t* d, int s,
                   int t) override
    {
        if (request == int(VendorRequestCode::BootloaderReq)) {
            ++bootloaderRequests;
            return 0;
        }
        return m_inner.controlMsg(h, type, request, value, index, d, s, t);
    }
    // Atomic, so counting and the test's load() may run on different threads.
    std::atomic<int> bootloaderRequests{0};

private:
    UsbBackend& m_inner;
};

// Builds the device stack by hand, instead of through Session, to put DeafToBootloader between the
// device and the simulator. Everything runs on the simulator's clock. The request must be sent on
// each wait tick, between kMaxWaitTicks and one more, and the wait must end as "Timeout!".
TEST_F(FirmwareUpdateUiTest, AProgrammerIgnoringTheBootloaderRequestTimesOut)
{
    SimConfig config;
    config.chip = *resolveChip(m_catalogue, QStringLiteral("W25Q64JV")).chip;
    config.speedFactor = 0;
    SimulatedProgrammer sim(config);
    QString error;
    ASSERT_TRUE(sim.load(&error)) << error.toStdString();
    DeafToBootloader usb(sim);
    CQDDevice device(usb, sim.clock());
    DeviceThread thread;
    ConnectionController connection(device, thread, sim.clock());
    FirmwareUpdate update(device, thread, sim.clock());
    {
        Window w(update, connection, *m_texts);
        connection.start(false);
        ASSERT_TRUE(waitUntil([&] { return connection.connected(); }));
        w.chosen = upf(QStringLiteral("new.upf"), updateFile("1.42"));
        w.ui.start();
        ASSERT_TRUE(waitUntil([&] { return w.finishedCount == 1; }));
        EXPECT_EQ(w.statusBar.paneText(CStatusBarWithProgress::ResultPane), QStringLiteral("Timeout!"));
        EXPECT_TRUE(w.messages.empty());
        EXPECT_GE(usb.bootloaderRequests.load(), FirmwareUpdate::kMaxWaitTicks) << "asked on every tick";
        EXPECT_LE(usb.bootloaderRequests.load(), FirmwareUpdate::kMaxWaitTicks + 1);
        // The poll runs again and still sees the programmer.
        ASSERT_TRUE(waitUntil([&] { return connection.connected(); }));
    }
    // The thread is stopped explicitly before the locals above it are destroyed in reverse order.
    thread.shutdown();
}

} // namespace
} // namespace kq
