#pragma once

#include <QString>

#include <vector>

namespace kq {

/// A fault the simulated programmer injects, counted in bulk transfers of the run.
struct SimFault
{
    enum class Kind
    {
        Timeout,       ///< the transfer gets no answer: -110 after the transfer's time-out
        Short,         ///< the transfer moves fewer bytes than asked
        Unplug,        ///< the device leaves the bus for good
        BusyForever,   ///< erases never finish: the status poll answers busy forever
        SelfCheckFail, ///< the self check answers ten bytes with one non-zero
        NoType,        ///< the type request gets no answer
        WrongId,       ///< the ID read answers other bytes than the chip's
    };

    Kind kind = Kind::Timeout;
    /// Bulk transfer number (from 1) at which the fault strikes; 0: from the start.
    int atTransfer = 0;

    bool operator==(const SimFault&) const = default;
};

/// The name of a kind as the fault text spells it ("timeout", "busy-forever", ...).
QString simFaultKindName(SimFault::Kind kind);

/// The fault as text, "KIND" or "KIND@N"; parseSimFault reads it back.
QString simFaultText(const SimFault& fault);

/// Reads one fault, "KIND[@N]" with N >= 1; the kind's letter case and '_' for '-' are accepted.
bool parseSimFault(const QString& text, SimFault& out, QString* error);

/// Reads a comma-separated list of faults; an empty text is an empty list.
bool parseSimFaults(const QString& text, std::vector<SimFault>& out, QString* error);

} // namespace kq
