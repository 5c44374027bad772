#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace kq {

/// One line of the operation log: what either program did to a part, and how it ended. Every
/// operation is logged (a single erase from the window as well as each part of a production).
struct OperationRecord
{
    std::int64_t id = 0; ///< given by the store
    QDateTime time;      ///< when the operation ended, UTC
    QString station;     ///< the station's name (--station, the setting, else the host name)
    QString programmer;  ///< the programmer's identity (type; "simulated" for the simulator)
    QString firmware;    ///< the programmer's firmware version
    QString chip;        ///< "TYPE MAKER NAME" of the chip worked on
    QString imageSha256; ///< lower-case hex SHA-256 of the buffer written or verified; empty when none
    QString steps;       ///< the operation or the Auto steps, "WRITE|VERIFY"
    QString result;      ///< "pass", "fail", "cancelled" or "abandoned"
    QString text;        ///< the status text shown for it (English)
    std::int64_t modelledMs = 0;   ///< the hardware's elapsed time (modelled with the simulator)
    std::int64_t realMs = 0;       ///< wall-clock time the operation took
    std::optional<QString> serial; ///< the part's serial as text (a decimal number for counters)
    QString project;               ///< the project file's name, empty outside a project

    bool operator==(const OperationRecord&) const = default;
};

/// The log's CSV header line (no line end): the column names, in the order csvLine writes them:
/// time,station,programmer,firmware,chip,image_sha256,steps,result,text,modelled_ms,real_ms,serial,project
QString operationLogCsvHeader();
/// One record as a CSV line (RFC 4180 quoting; no line end); time in ISO 8601 UTC with
/// milliseconds.
QString operationLogCsvLine(const OperationRecord& record);

} // namespace kq
