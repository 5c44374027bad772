// produce --all: one project on every connected programmer at once, through the GangRun the
// window's tiles use. Each programmer has its own session and run; the store is shared, so each
// part still gets its serial reserved before it is programmed and ended with its log line.
#include "cli/GangProduce.h"

#include "app/ConnectionController.h"
#include "app/DeviceThread.h"
#include "app/GangRun.h"
#include "app/ProgrammerBus.h"
#include "app/SessionArguments.h"
#include "app/StoreClient.h"
#include "cli/ProduceLines.h"
#include "cli/ProgrammerSession.h"
#include "cli/TerminalText.h"
#include "link/CancelToken.h"
#include "link/CQDDevice.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <vector>

namespace kq::cli {
namespace {

/// How often the waits look for Ctrl+C or SIGTERM (the handler may only set a flag) and retry a
/// programmer that could not take its next part yet.
constexpr int kPollMs = 50;
/// How long the programmers found may take to connect and prepare, and a programmer to come back
/// before its next part, before it is left out.
constexpr int kPatienceMs = 5000;

/// What one programmer did, and where it stands.
struct MemberTally
{
    int parts = 0;
    int passed = 0;
    bool ready = false;    ///< prepared and connected at the start
    bool running = false;  ///< a part is out
    bool pending = false;  ///< its next part is due (count mode)
    bool retired = false;  ///< takes no more parts
    QElapsedTimer wall;    ///< from its first part's start
    qint64 busyMs = 0;     ///< the wall time up to its last part's end
    QElapsedTimer waiting; ///< since its next part became due
    /// After a failed part: its device thread looks whether the programmer is still on the bus
    /// before it gets another serial (one unplugged mid-part takes no more).
    bool checking = false;
};

/// The gang and its output for one produce --all.
class GangProducer
{
public:
    GangProducer(CliContext& ctx, GangRun& gang, std::optional<int> count)
        : m_ctx(ctx), m_gang(gang), m_count(count)
    {
        QObject::connect(&gang, &GangRun::prepared, &gang, [this](int member, bool ok, const QString& error) {
            tally(member);
            if (!ok && m_prepareError.isEmpty())
                m_prepareError = error;
            ++m_preparedAnswers;
        });
        QObject::connect(&gang, &GangRun::partFinished, &gang,
                         [this](int member, const PartOutcome& outcome) { partFinished(member, outcome); });
        QObject::connect(&gang, &GangRun::storeFailed, &gang, [this](const QString& error) {
            if (m_storeError.isEmpty())
                m_storeError = error;
        });
        m_timer.setInterval(kPollMs);
        QObject::connect(&m_timer, &QTimer::timeout, &gang, [this] { poll(); });
        m_timer.start();
    }

    /// Lists the bus and waits until every programmer found is prepared (or the patience is out).
    /// Returns ExitOk or the reported failure status.
    int begin()
    {
        m_gang.start(false);
        if (!waitFor([this] { return m_gang.listed(); }, kPatienceMs)) {
            return m_ctx.fail(QStringLiteral("the programmers could not be listed"), ExitNotConnected);
        }
        if (m_gang.memberCount() == 0)
            return m_ctx.fail(QStringLiteral("no programmer is connected"), ExitNotConnected);
        waitFor([this] { return m_preparedAnswers == m_gang.memberCount() || !m_storeError.isEmpty(); },
                kPatienceMs);
        if (m_signalled)
            return InterruptGuard::exitStatus();
        if (!m_storeError.isEmpty())
            return m_ctx.fail(QStringLiteral("production cannot start: %1").arg(m_storeError), ExitFailed);
        if (!m_prepareError.isEmpty())
            return m_ctx.fail(QStringLiteral("production cannot start: %1").arg(m_prepareError), ExitFailed);
        int ready = 0;
        for (int i = 0; i < m_gang.memberCount(); ++i) {
            MemberTally& t = tally(i);
            const QString type = m_gang.programmerType(i);
            if (!m_gang.canStart(i)) {
                retire(i, QStringLiteral("not connected, left out"));
            } else if (CQDDevice::isBootloaderType(type)) {
                retire(i, QStringLiteral("runs its bootloader, not its firmware, left out"));
            } else {
                t.ready = true;
                ++ready;
            }
        }
        if (ready == 0)
            return m_ctx.fail(QStringLiteral("no programmer is ready for production"), ExitNotConnected);
        return ExitOk;
    }

    /// --count: count parts on every programmer, each going on by itself.
    void runCounted()
    {
        for (int i = 0; i < m_gang.memberCount(); ++i) {
            if (!tally(i).retired) {
                tally(i).pending = true;
                tally(i).waiting.start();
                tryStart(i);
            }
        }
        waitFor([this] { return idle(); }, -1);
    }

    /// On a terminal: a round of one part on every programmer per Enter.
    void runRounds()
    {
        while (m_storeError.isEmpty() && !m_signalled && InterruptGuard::signal() == 0) {
            const NextAnswer answer = askForNext(
                m_ctx, "Press Enter for the next round (a part on every programmer), q and Enter to stop: ");
            if (answer == NextAnswer::Interrupted)
                m_signalled = true;
            if (answer != NextAnswer::Next)
                break;
            int started = 0;
            for (int i = 0; i < m_gang.memberCount(); ++i) {
                MemberTally& t = tally(i);
                if (t.retired)
                    continue;
                if (startNow(i)) {
                    ++started;
                } else if (!m_gang.session(i).connection().state().devicePresent) {
                    retire(i, QStringLiteral("unplugged, takes no more parts"));
                } else {
                    say(i, QStringLiteral("not ready, no part this round"));
                }
            }
            if (started == 0 && allRetired())
                break;
            waitFor([this] { return idle(); }, -1);
        }
    }

    /// The summaries; the exit status.
    int finish()
    {
        int parts = 0;
        int passed = 0;
        bool dropped = false;
        for (int i = 0; i < m_gang.memberCount(); ++i) {
            const MemberTally& t = m_tallies[std::size_t(i)];
            parts += t.parts;
            passed += t.passed;
            dropped |= t.retired && t.ready && m_count && t.parts < *m_count;
            m_ctx.out << terminalText(m_gang.path(i))
                      << ": summary: " << summaryText(t.parts, t.passed, t.busyMs) << '\n';
        }
        m_ctx.out << "summary: " << m_gang.memberCount()
                  << (m_gang.memberCount() == 1 ? " programmer, " : " programmers, ")
                  << summaryText(parts, passed, m_wall.isValid() ? m_lastEndMs : 0) << '\n';
        m_ctx.out.flush();
        if (!m_storeError.isEmpty())
            return m_ctx.fail(QStringLiteral("production stopped: %1").arg(m_storeError), ExitFailed);
        if (m_signalled || InterruptGuard::signal() != 0)
            return InterruptGuard::exitStatus();
        return passed == parts && !dropped ? ExitOk : ExitFailed;
    }

private:
    MemberTally& tally(int member)
    {
        if (m_tallies.size() <= std::size_t(member))
            m_tallies.resize(std::size_t(member) + 1);
        return m_tallies[std::size_t(member)];
    }

    bool stopping() const { return m_signalled || !m_storeError.isEmpty(); }

    bool idle() const
    {
        for (const MemberTally& t : m_tallies) {
            if (t.running || t.checking || (t.pending && !stopping()))
                return false;
        }
        return !m_gang.busy();
    }

    bool allRetired() const
    {
        for (const MemberTally& t : m_tallies) {
            if (!t.retired)
                return false;
        }
        return true;
    }

    /// A line about a programmer on standard output, as its parts' lines.
    void say(int member, const QString& text)
    {
        m_ctx.out << terminalText(m_gang.path(member)) << ": " << terminalText(text) << '\n';
        m_ctx.out.flush();
    }

    void retire(int member, const QString& why)
    {
        MemberTally& t = tally(member);
        if (t.retired)
            return;
        t.retired = true;
        t.pending = false;
        say(member, why);
    }

    bool startNow(int member)
    {
        if (stopping() || !m_gang.startPart(member))
            return false;
        MemberTally& t = tally(member);
        if (!m_wall.isValid())
            m_wall.start();
        if (!t.wall.isValid())
            t.wall.start();
        t.running = true;
        t.pending = false;
        ++t.parts;
        return true;
    }

    /// Starts the member's due part if it can take it; leaves it out when its programmer is gone
    /// or does not come back in time.
    void tryStart(int member)
    {
        MemberTally& t = tally(member);
        if (!t.pending || t.retired || stopping() || t.checking)
            return;
        if (startNow(member))
            return;
        if (!m_gang.session(member).connection().state().devicePresent)
            retire(member, QStringLiteral("unplugged, takes no more parts"));
        else if (t.waiting.elapsed() > kPatienceMs)
            retire(member, QStringLiteral("not ready again in time, takes no more parts"));
    }

    void partFinished(int member, const PartOutcome& outcome)
    {
        MemberTally& t = tally(member);
        t.running = false;
        if (outcome.passed())
            ++t.passed;
        t.busyMs = t.wall.isValid() ? t.wall.elapsed() : 0;
        m_lastEndMs = m_wall.isValid() ? m_wall.elapsed() : 0;
        // Each line is out before the programmer's next part starts.
        say(member, partLine(t.parts, outcome));
        if (m_count && t.parts < *m_count && !t.retired && !stopping()) {
            t.pending = true;
            t.waiting.start();
            if (outcome.passed())
                tryStart(member);
            else
                checkPresence(member);
        }
    }

    /// Asks the member's device thread (after whatever runs there) whether its programmer is
    /// still on the bus; gone, it takes no more parts, else its next part starts when it can.
    void checkPresence(int member)
    {
        MemberTally& t = tally(member);
        t.checking = true;
        CQDDevice* device = &m_gang.session(member).device();
        const bool posted = m_gang.session(member).deviceThread().run<bool>(
            [device] { return device->findProgrammerOnBus(); }, &m_gang,
            [this, member](bool present) {
                MemberTally& mt = tally(member);
                mt.checking = false;
                if (!present)
                    retire(member, QStringLiteral("unplugged, takes no more parts"));
                else
                    tryStart(member);
            });
        if (!posted)
            t.checking = false;
    }

    void poll()
    {
        if (!m_signalled && InterruptGuard::signal() != 0) {
            m_signalled = true;
            m_gang.stopAll();
        }
        for (int i = 0; i < m_gang.memberCount(); ++i)
            tryStart(i);
    }

    /// Runs the event loop until done() holds (or timeoutMs pass; -1: no limit). True when done.
    bool waitFor(const std::function<bool()>& done, int timeoutMs)
    {
        QElapsedTimer patience;
        patience.start();
        QEventLoop loop;
        QTimer wake;
        QObject::connect(&wake, &QTimer::timeout, &loop, [] {});
        wake.start(kPollMs);
        while (!done()) {
            if (timeoutMs >= 0 && patience.elapsed() > timeoutMs)
                return false;
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    CliContext& m_ctx;
    GangRun& m_gang;
    std::optional<int> m_count;
    std::vector<MemberTally> m_tallies;
    QTimer m_timer;
    QElapsedTimer m_wall; ///< from the first part's start
    qint64 m_lastEndMs = 0;
    int m_preparedAnswers = 0;
    QString m_prepareError;
    QString m_storeError;
    bool m_signalled = false;
};

} // namespace

int runGangProduce(ProgrammerSession& session, std::optional<int> count, bool terminal)
{
    CliContext& ctx = session.ctx;
    SessionOptions options;
    QString error;
    if (!sessionOptionsFrom(ctx.line, &options, &error))
        return ctx.usageError(error);
    bool badOption = false;
    std::shared_ptr<ProgrammerBus> bus =
        ProgrammerBus::open(options, session.catalogue, session.chip, &error, &badOption);
    if (!bus)
        return badOption ? ctx.usageError(error) : ctx.fail(error, ExitUsage);

    // The signal handler cancels this token; the gang's parts are stopped through their runs.
    CancelToken cancel;
    InterruptGuard interrupts(cancel);
    StoreClient store(session.storeUri());
    store.open({});
    int status = ExitOk;
    {
        GangRun gang(bus, session.language.get(), store, session.stationName(), *session.project,
                     session.projectPath, *session.chip);
        // Real programmers follow udev's hot-plug events where it has them: a bus scan a tick for
        // every member would enumerate the bus many times a second.
        gang.setUseHotplug(bus->simulatorCount() == 0);
        GangProducer producer(ctx, gang, count);
        status = producer.begin();
        if (status != ExitOk)
            return status;
        if (count)
            producer.runCounted();
        else if (terminal)
            producer.runRounds();
        status = producer.finish();
    }
    return status;
}

} // namespace kq::cli
