#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace kq {

class ChipCatalogue;
class Clock;
class SimulatedBus;
class SimulatedProgrammer;
class TracingBackend;
class UsbBackend;
struct ChipRecord;
struct SessionOptions;

/// A programmer found on the bus: its port path, and the position it is listed at (1-based, the
/// order of the paths), which --programmer also takes.
struct ProgrammerEntry
{
    QString path;
    int index = 0;
};

/// The USB bus the sessions reach their programmers through: the real library, or one or more
/// simulated programmers (--sim-programmers), traced on request. Several sessions may share one
/// bus, each talking to its own programmer (Session::open with a path); the bus outlives them
/// through shared ownership.
class ProgrammerBus
{
public:
    /// Builds the back end the options name. selected is the chip the user chose (each simulated
    /// socket holds it unless the options name another); on failure error says why and badOption
    /// tells a value the user must change, as Session::open does.
    static std::shared_ptr<ProgrammerBus> open(const SessionOptions& options, const ChipCatalogue& catalogue,
                                               const ChipRecord* selected, QString* error,
                                               bool* badOption = nullptr);
    ~ProgrammerBus();
    ProgrammerBus(const ProgrammerBus&) = delete;
    ProgrammerBus& operator=(const ProgrammerBus&) = delete;

    /// What the devices talk through (the tracer when tracing).
    UsbBackend& usb();
    /// Rescans the bus and lists the programmers on it in the order of their paths. Blocks for a
    /// bus scan: never on a thread that must stay responsive. From any thread.
    std::vector<ProgrammerEntry> list();
    /// The port path an ID names: a path as listed ("1-4.2") is taken as it is, whether or not
    /// it is attached now; a number is a position in list() (which it runs). An empty ID is
    /// empty. Fails with a message for the user for a position nothing is listed at.
    bool resolve(const QString& id, QString* path, QString* error);

    /// Simulated programmers (none for real hardware).
    int simulatorCount() const;
    SimulatedProgrammer* simulatorAt(int index) const;
    /// The simulated programmer at that port path (the first when path is empty); null for real
    /// hardware or when no simulated programmer is at that path.
    SimulatedProgrammer* simulator(const QString& path) const;
    /// The clock budgets and time-outs of the programmer at path run on, and the clock its
    /// elapsed times are measured on (see Session::clock, Session::elapsedClock).
    const Clock& clock(const QString& path) const;
    const Clock& elapsedClock(const QString& path) const;

private:
    ProgrammerBus();

    std::unique_ptr<UsbBackend> m_usb;
    SimulatedBus* m_simulated = nullptr; ///< points into m_usb when simulating
    std::unique_ptr<TracingBackend> m_tracer;
};

} // namespace kq
