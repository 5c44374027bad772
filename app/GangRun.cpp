/*
 * Runs one production run per programmer found on a bus. Each member owns its own buffer, session,
 * recorder and run, while all of them share one store client and station. A worker thread lists
 * the bus, and `listedNow` turns each path it has not seen before into a member; a timer can
 * repeat the listing. Each member's run is created on its first connection and prepared there.
 * Run, progress and store signals are then relayed under the member's index. A store failure stops
 * every member and blocks any further start or prepare.
 */
#include "app/GangRun.h"

#include "app/ConnectionController.h"
#include "app/OperationEngine.h"
#include "app/OperationRecorder.h"
#include "app/ProgrammerBus.h"
#include "app/Session.h"
#include "app/StoreClient.h"
#include "buffer/DataBuffer.h"
#include "catalogue/ChipRecord.h"

#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <algorithm>

namespace kq {

/// One programmer of the gang. Declared in the order it is torn down backwards: the run goes
/// before the recorder, the recorder before the session, the session before the buffer.
struct GangRun::Member
{
    QString path;
    DataBuffer buffer;
    Session session;
    std::unique_ptr<OperationRecorder> recorder;
    std::unique_ptr<ProductionRun> run;
    int percent = -1; ///< the last progress reported, so that each step is said once
};

GangRun::GangRun(std::shared_ptr<ProgrammerBus> bus, const CMultiLanguage* texts, StoreClient& store,
                 QString station, Project project, QString projectPath, const ChipRecord& chip,
                 QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_texts(texts), m_store(store), m_station(std::move(station)),
      m_project(std::move(project)), m_projectPath(std::move(projectPath)), m_chip(chip)
{
    // Each timeout lists the bus again; `start(true)` starts the timer, and the destructor stops
    // it.
    m_rescan.setInterval(kRescanMs);
    connect(&m_rescan, &QTimer::timeout, this, [this] { listBus(); });
}

GangRun::~GangRun()
{
    // Stopped first, so no new listing is started during teardown.
    m_rescan.stop();
    // Each run first: its destructor cancels a running part and queues the end of its
    // reservation on the store client, which outlives the gang. Nothing here waits on a part.
    for (auto& member : m_members) {
        // Signals emitted while the run is being destroyed, such as a cancelled part finishing,
        // must not reach handlers that index `m_members` during teardown.
        if (member->run)
            QObject::disconnect(member->run.get(), nullptr, this, nullptr);
        member->run.reset();
    }
    // A second pass, after every run is gone: the recorder holds references to the session's
    // engine and connection, so it goes before `shutdown()`.
    for (auto& member : m_members) {
        member->recorder.reset();
        member->session.shutdown();
    }
    m_members.clear();
}

void GangRun::start(bool rescan)
{
    listBus();
    if (rescan)
        m_rescan.start();
}

void GangRun::listBus()
{
    // At most one listing runs at a time; a rescan tick during a slow listing does nothing.
    if (m_listing)
        return;
    m_listing = true;
    // The worker owns what it works on: a gang destroyed meanwhile leaves it nothing dangling.
    auto paths = std::make_shared<std::vector<QString>>();
    std::shared_ptr<ProgrammerBus> bus = m_bus;
    // The lambda holds shared copies of the bus and the result vector, never `this`.
    QThread* worker = QThread::create([bus, paths] {
        for (const ProgrammerEntry& entry : bus->list())
            paths->push_back(entry.path);
    });
    worker->setObjectName(QStringLiteral("gang listing"));
    // Connected with `this` as context, so the lambda runs on the gang's thread after the worker
    // has finished writing `paths`.
    connect(worker, &QThread::finished, this, [this, paths] { listedNow(*paths); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void GangRun::listedNow(const std::vector<QString>& paths)
{
    m_listing = false;
    // Only unknown paths become members. A path listed twice in one listing is added once, because
    // `addMember` appends before the next check.
    for (const QString& path : paths) {
        const bool known = std::any_of(m_members.begin(), m_members.end(),
                                       [&](const std::unique_ptr<Member>& m) { return m->path == path; });
        if (!known)
            addMember(path);
    }
    // Emitted only after the first listing; later listings add members silently.
    if (!m_listed) {
        m_listed = true;
        emit listedChanged();
    }
}

void GangRun::addMember(const QString& path)
{
    auto member = std::make_unique<Member>();
    member->path = path;
    // Each member gets its own buffer sized to the chip's capacity.
    member->buffer.resetBuffer(m_chip.capacity);
    member->session.open(m_bus, path, &m_chip, member->buffer, m_texts);
    // Sound is turned off on each member's engine.
    member->session.engine().setSoundEnabled(false);
    member->recorder = std::make_unique<OperationRecorder>(
        member->session.engine(), member->session.connection(), member->buffer, m_store, m_station);
    member->recorder->setSimulated(member->session.simulator() != nullptr);
    member->recorder->setProgrammerPath(path);
    member->recorder->setProject(QFileInfo(m_projectPath).fileName());

    // Members are only appended and never removed before destruction, so this index stays valid
    // inside the lambdas that capture it.
    const int index = int(m_members.size());
    Member* m = member.get();
    m_members.push_back(std::move(member));

    connect(&m->session.connection(), &ConnectionController::connectionChanged, this,
            [this, index](bool connected) { memberConnected(index, connected); });
    // The progress comes from the device thread; the connection queues it onto this one.
    connect(&m->session.engine(), &OperationEngine::progress, this,
            [this, index](ProgressStage stage, quint64 done, quint64 total) {
                Member& mm = *m_members[std::size_t(index)];
                // Ignored: idle reports, reports with a zero total (which would divide by zero),
                // and reports while no part is running.
                if (stage == ProgressStage::Idle || total == 0 || !mm.run || !mm.run->busy())
                    return;
                // For example, done 512 of total 2048 gives 25; a done beyond total is capped at
                // 100.
                const int percent = int(std::min<quint64>(100, done * 100 / total));
                if (percent == mm.percent)
                    return;
                mm.percent = percent;
                emit partProgress(index, percent);
            });
    // Started only after the signals above are connected, so the first `connectionChanged` is not
    // missed.
    m->session.connection().start(m_useHotplug);
    emit memberAdded(index);
}

void GangRun::memberConnected(int index, bool connected)
{
    Member& m = *m_members[std::size_t(index)];
    // The run is made on the first connection only. A programmer that reconnects keeps its run,
    // counts and reservation state.
    if (connected && !m.run) {
        m.run = std::make_unique<ProductionRun>(m.session.engine(), m.buffer, m_store, *m.recorder, m_project,
                                                m_projectPath, m_chip);
        ProductionRun* run = m.run.get();
        connect(run, &ProductionRun::prepared, this, [this, index](bool ok, const QString& error) {
            emit prepared(index, ok, error);
            emit memberChanged(index);
        });
        connect(run, &ProductionRun::partStarted, this, [this, index](const QString& serial) {
            // Clears the last percent so the new part's first progress is emitted even if it
            // equals the previous part's last one.
            m_members[std::size_t(index)]->percent = -1;
            emit partStarted(index, serial);
        });
        connect(run, &ProductionRun::partFinished, this, [this, index](const PartOutcome& outcome) {
            emit partFinished(index, outcome);
            emit memberChanged(index);
        });
        connect(run, &ProductionRun::storeFailed, this, &GangRun::storeFailedNow);
        // After a store failure a newly connected member gets a run, but it is never prepared.
        if (!m_storeFailed)
            run->prepare();
    }
    emit memberChanged(index);
}

void GangRun::storeFailedNow(const QString& error)
{
    // Reacts to the first failure only; later failures from other members are neither re-emitted
    // nor stop anything again.
    if (m_storeFailed)
        return;
    m_storeFailed = true;
    stopAll();
    emit storeFailed(error);
}

GangRun::Member& GangRun::member(int index) const
{
    Q_ASSERT(index >= 0 && index < memberCount());
    return *m_members[std::size_t(index)];
}

QString GangRun::path(int index) const
{
    return member(index).path;
}

QString GangRun::programmerType(int index) const
{
    return member(index).session.connection().state().programmerType;
}

QString GangRun::firmwareVersion(int index) const
{
    return member(index).session.connection().state().programmerVersion;
}

bool GangRun::connected(int index) const
{
    return member(index).session.connection().connected();
}

ProductionRun* GangRun::run(int index) const
{
    return member(index).run.get();
}

Session& GangRun::session(int index) const
{
    return member(index).session;
}

bool GangRun::canStart(int index) const
{
    Member& m = member(index);
    // The member must have a run that is prepared and idle, be connected, and have an idle engine.
    return !m_storeFailed && m.run && m.run->ready() && !m.run->busy() &&
           m.session.connection().connected() && !m.session.engine().busy();
}

bool GangRun::startPart(int index)
{
    // Bounds are checked here because `member()` only asserts them.
    if (index < 0 || index >= memberCount() || !canStart(index))
        return false;
    return member(index).run->startPart();
}

int GangRun::startAll()
{
    int started = 0;
    // Members that cannot start are skipped; the return value counts only parts that actually
    // started.
    for (int i = 0; i < memberCount(); ++i) {
        if (startPart(i))
            ++started;
    }
    return started;
}

void GangRun::stop(int index)
{
    if (index < 0 || index >= memberCount())
        return;
    // A member whose programmer never connected has no run and is skipped.
    if (ProductionRun* run = member(index).run.get())
        run->stop();
}

void GangRun::stopAll()
{
    for (int i = 0; i < memberCount(); ++i)
        stop(i);
}

bool GangRun::busy() const
{
    return std::any_of(m_members.begin(), m_members.end(),
                       [](const std::unique_ptr<Member>& m) { return m->run && m->run->busy(); });
}

int GangRun::passedCount() const
{
    int n = 0;
    // Members without a run add zero.
    for (const auto& m : m_members)
        n += m->run ? m->run->passedCount() : 0;
    return n;
}

int GangRun::failedCount() const
{
    int n = 0;
    for (const auto& m : m_members)
        n += m->run ? m->run->failedCount() : 0;
    return n;
}

} // namespace kq
