#pragma once

#include "app/ProductionRun.h"
#include "production/Project.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

namespace kq {

class ChipCatalogue;
class CMultiLanguage;
class DataBuffer;
class OperationRecorder;
class ProgrammerBus;
class Session;
class StoreClient;
struct ChipRecord;

/// A project produced on every programmer of a bus at once (a gang): one member per programmer,
/// each with its own session (device thread, connection, engine), buffer, recorder and
/// ProductionRun, all sharing one store. Each part gets its own serial from the store, as with one
/// programmer; a programmer that fails or is unplugged leaves the others running.
///
/// Members come from listing the bus on a worker thread: start() lists it once and then every
/// kRescanMs, so a programmer plugged in later becomes a new member (memberAdded). A member whose
/// programmer is unplugged stays, disconnected (memberChanged), and carries on when it is back.
///
/// Everything runs on the owner's thread without waiting: listings on a worker, each programmer on
/// its device thread, the store on its thread. Destroy the gang before the StoreClient and the bus.
class GangRun : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRescanMs = 1000;

    /// texts may be null; station names the station in the log. The members' programmers are
    /// named in the log by their port path.
    GangRun(std::shared_ptr<ProgrammerBus> bus, const CMultiLanguage* texts, StoreClient& store,
            QString station, Project project, QString projectPath, const ChipRecord& chip,
            QObject* parent = nullptr);
    /// Every running part is cancelled (its serial failed), as ~ProductionRun does.
    ~GangRun() override;

    /// Lists the bus and makes a member for each programmer on it; then keeps looking for new ones
    /// (unless rescan is false). Each member connects and prepares its run by itself.
    void start(bool rescan = true);
    /// The members' connections follow udev hot-plug events (real hardware) instead of bus scans.
    /// Set before start(); off by default.
    void setUseHotplug(bool use) { m_useHotplug = use; }
    /// The first listing has been answered (members may still be connecting and preparing).
    bool listed() const { return m_listed; }
    /// The store failed: every member stopped and no part starts any more.
    bool stoppedByStore() const { return m_storeFailed; }

    int memberCount() const { return int(m_members.size()); }
    /// The member's port path, and its programmer's type and firmware as last identified.
    QString path(int member) const;
    QString programmerType(int member) const;
    QString firmwareVersion(int member) const;
    bool connected(int member) const;
    /// The member's run; null until its programmer first connected.
    ProductionRun* run(int member) const;
    Session& session(int member) const;
    /// The member is connected, prepared and idle, and the store has not failed: startPart would
    /// start a part.
    bool canStart(int member) const;

    /// Starts a part on the member: false (nothing done) when it is not connected, not prepared,
    /// busy, or the store failed.
    bool startPart(int member);
    /// Starts a part on every member that can take one; how many started.
    int startAll();
    void stop(int member);
    void stopAll();
    /// Some member runs a part or prepares.
    bool busy() const;
    /// Passed and failed parts over every member.
    int passedCount() const;
    int failedCount() const;

signals:
    /// The first listing has been answered (listed() holds from now on).
    void listedChanged();
    /// A programmer was found on the bus: a new member, connecting (memberCount() - 1 == member).
    void memberAdded(int member);
    /// A member's connection, identification or readiness changed.
    void memberChanged(int member);
    void prepared(int member, bool ok, const QString& error);
    void partStarted(int member, const QString& serial);
    void partProgress(int member, int percent);
    void partFinished(int member, const kq::PartOutcome& outcome);
    /// The store could not be written or read: production must stop on every member.
    void storeFailed(const QString& error);

private:
    struct Member;
    Member& member(int index) const;
    void listBus();
    void storeFailedNow(const QString& error);
    void listedNow(const std::vector<QString>& paths);
    void addMember(const QString& path);
    void memberConnected(int member, bool connected);

    std::shared_ptr<ProgrammerBus> m_bus;
    const CMultiLanguage* m_texts;
    StoreClient& m_store;
    QString m_station;
    Project m_project;
    QString m_projectPath;
    const ChipRecord& m_chip;
    std::vector<std::unique_ptr<Member>> m_members;
    QTimer m_rescan;
    bool m_listed = false;
    bool m_listing = false;
    bool m_storeFailed = false;
    bool m_useHotplug = false;
};

} // namespace kq
