#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kq {

class ChipCatalogue;
class Clock;
class ConnectionController;
class CQDDevice;
class DataBuffer;
class DeviceThread;
class FirmwareUpdate;
class CMultiLanguage;
class OperationEngine;
class ProgrammerBus;
class SimulatedProgrammer;
class TracingBackend;
class UsbBackend;
struct ChipRecord;

/// How a front end reaches the programmer; the window and the command line take the same options.
struct SessionOptions
{
    bool simulate = false;
    /// How many programmers are simulated (1 to kMaxSimProgrammers), at port paths 1-1, 1-2, ...
    int simProgrammers = 1;
    static constexpr int kMaxSimProgrammers = 16;
    /// The simulated sockets' chip by name; an empty name is an empty socket. Unset: the chip the
    /// user selected.
    std::optional<QString> simChip;
    /// One programmer's socket (--sim-chip N:NAME, N from 1): holds over simChip for that one.
    std::map<int, QString> simChipAt;
    /// The simulated chip's image file; with several programmers "{n}" in it stands for the
    /// programmer's number (1, 2, ...) and is required, so that no two share a file.
    QString simImage;
    /// Faults as --sim-fault takes them; "N:FAULTS" arms them on programmer N only.
    QStringList simFaults;
    /// The programmer to use when several are attached (--programmer): a port path ("1-4.2") or
    /// a position in the list (1, 2, ...). Empty: the first one.
    QString programmer;
    /// Simulated time runs this many times faster than real time (0: no step waits in real
    /// time). Elapsed times do not depend on it.
    double simSpeed = 20.0;
    /// When set, every USB transfer is logged to this file.
    QString traceFile;
};

/// A chip found by name, or why none was.
struct ChipLookup
{
    const ChipRecord* chip = nullptr;
    QString error;
};

/// Finds the chip named name (exact case first, then ignoring case), narrowed by type and
/// manufacturer when given. Records with the same three texts are one chip (the first is used);
/// more than one different chip is an error that lists them.
ChipLookup resolveChip(const ChipCatalogue& catalogue, const QString& name,
                       const std::optional<QString>& type = {},
                       const std::optional<QString>& manufacturer = {});

/// Everything between a front end and the programmer: the USB back end (the real library, or the
/// simulated programmer; traced on request), the clock that goes with it, the device, the device
/// thread, the connection, the operation engine and the firmware update. Built on the owner's
/// thread; shut down in order (cancel, wait for the device thread, close the device).
class Session
{
public:
    Session();
    ~Session(); ///< shutdown()
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Builds the back end and everything on it. selected is the chip the user chose (the
    /// simulated socket holds it unless options name another); texts may be null. On failure
    /// error says why for the user, badOption tells an option value the user must change from a
    /// file that could not be read or written, and nothing is left half-built.
    bool open(const SessionOptions& options, const ChipCatalogue& catalogue, const ChipRecord* selected,
              DataBuffer& buffer, const CMultiLanguage* texts, QString* error, bool* badOption = nullptr);
    /// The same on a bus another session may share: talks to the programmer at port path path
    /// (empty: the first one found). Does not touch the bus (no scan, no transfer).
    void open(std::shared_ptr<ProgrammerBus> bus, const QString& path, const ChipRecord* selected,
              DataBuffer& buffer, const CMultiLanguage* texts);
    void shutdown();

    /// The bus this session's programmer is on, shared with any session opened on it.
    const std::shared_ptr<ProgrammerBus>& bus() const { return m_bus; }
    /// The port path of the programmer this session talks to; empty: the first one found.
    QString programmerPath() const;

    /// The clock of the back end: budgets, time-outs and waits run on it.
    const Clock& clock() const;
    /// The clock elapsed times are measured on: steady time with real hardware; with the
    /// simulated programmer the time the same work takes on the hardware (its modelled clock),
    /// whatever the speed factor.
    const Clock& elapsedClock() const;
    CQDDevice& device() { return *m_device; }
    DeviceThread& deviceThread() { return *m_thread; }
    ConnectionController& connection() { return *m_connection; }
    OperationEngine& engine() { return *m_engine; }
    FirmwareUpdate& firmware() { return *m_firmware; }
    /// This session's simulated programmer, or null for real hardware.
    SimulatedProgrammer* simulator() { return m_simulator; }
    bool isOpen() const { return m_engine != nullptr; }

private:
    std::shared_ptr<ProgrammerBus> m_bus;
    SimulatedProgrammer* m_simulator = nullptr; ///< this session's one, on m_bus, when simulating
    std::unique_ptr<CQDDevice> m_device;
    std::unique_ptr<DeviceThread> m_thread;
    std::unique_ptr<ConnectionController> m_connection;
    std::unique_ptr<OperationEngine> m_engine;
    std::unique_ptr<FirmwareUpdate> m_firmware;
};

} // namespace kq
