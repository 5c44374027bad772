#pragma once

#include "production/OperationRecord.h"
#include "production/StoreLocation.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kq {

/// A serial's life in the store. Reserved before the part is programmed, then Confirmed (the part
/// passed) or Failed (it failed, was cancelled, or the station stopped); Abandoned when its
/// station died with it reserved. Only Confirmed, Failed and Abandoned are final, and no state
/// ever hands the serial out again.
enum class SerialState
{
    Reserved,
    Confirmed,
    Failed,
    Abandoned,
};
QString serialStateName(SerialState state); ///< "reserved", "confirmed", "failed", "abandoned"

/// What a station asks for when it reserves a part's serial.
struct SerialRequest
{
    QString sequence; ///< the sequence's name: every station naming it shares one run of indexes
    QString station;
    /// Indexes run 0, 1, 2, ...; at most this many are handed out (a list file's length). Unset:
    /// no end.
    std::optional<std::uint64_t> limit;
    /// The serial's text for an index (the rule's value, or the list line); stored with it.
    std::function<QString(std::uint64_t index)> valueText;
};

struct SerialReservation
{
    std::int64_t id = 0; ///< the store's row
    QString sequence;
    std::uint64_t index = 0;
    QString value;
};

/// One row of the serial table, for reports and tests.
struct SerialRecord
{
    std::int64_t id = 0;
    QString sequence;
    std::uint64_t index = 0;
    QString value;
    SerialState state = SerialState::Reserved;
    QString station;
    QString reason; ///< why it failed or was abandoned
    QDateTime reserved;
    QDateTime finished; ///< invalid while reserved
};

/// The production store: serial sequences and the operation log, in SQLite or PostgreSQL through
/// Qt SQL. One object is one connection, used from one thread only (the store's own thread in the
/// window); any number of objects, in any number of processes and stations, may share one
/// database. Every call that changes something is one transaction: it is all stored or none of
/// it, and a false return (error set, in words for the user) means nothing changed.
class ProductionStore
{
public:
    /// Opens (creating the SQLite file or the tables when missing) and migrates the schema to
    /// kSchemaVersion. Refuses a database whose schema is newer than this program's.
    static std::unique_ptr<ProductionStore> open(const StoreLocation& location, QString* error);
    static std::unique_ptr<ProductionStore> open(const QString& uri, QString* error);
    ~ProductionStore();
    ProductionStore(const ProductionStore&) = delete;
    ProductionStore& operator=(const ProductionStore&) = delete;

    static constexpr int kSchemaVersion = 2;
    int schemaVersion() const;
    const StoreLocation& location() const;

    /// Hands out the sequence's next index, in one transaction that any number of stations may
    /// run at once: two never get the same index. nullopt with error set when the limit is reached
    /// ("the serial list is used up") or the store could not be written.
    std::optional<SerialReservation> reserveSerial(const SerialRequest& request, QString* error);
    /// Ends a reservation as Confirmed, Failed or Abandoned and appends record to the log, in one
    /// transaction: a part is confirmed only when its log line is stored too. reason is kept for
    /// Failed and Abandoned. Refuses a reservation that is not Reserved any more.
    bool finishSerial(std::int64_t reservationId, SerialState state, const QString& reason,
                      const OperationRecord& record, QString* error);
    /// Marks the open reservations this station left behind when it was killed (same station,
    /// this host, a process no longer running) as Abandoned, each with a log line whose result is
    /// "abandoned". Returns how many, or -1 with error set.
    int abandonStaleReservations(const QString& station, QString* error);

    /// Appends one log line (an operation outside production, which has no serial).
    bool appendLog(const OperationRecord& record, QString* error);
    /// The log in time order, from since on when given.
    std::optional<std::vector<OperationRecord>> readLog(const std::optional<QDateTime>& since,
                                                        QString* error);
    /// Every serial of a sequence (every sequence when empty), in index order.
    std::optional<std::vector<SerialRecord>> readSerials(const QString& sequence, QString* error);
    /// The index the sequence hands out next (0 for a new one).
    std::optional<std::uint64_t> nextIndex(const QString& sequence, QString* error);

private:
    struct Impl;
    explicit ProductionStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

/// The station name used when none is given: the host name.
QString defaultStationName();

} // namespace kq
