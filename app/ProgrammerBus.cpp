/*
 * Opens the USB side a session talks to: a real libusb backend, or a simulated bus of programmers
 * built from the session's --sim-* options, optionally wrapped in a backend that writes a trace
 * file. open() checks the options first and returns an empty pointer with an error text, plus
 * whether an option was at fault. usb() hands out the tracer when there is one, so every transfer
 * passes through it. list() and resolve() turn a 1-based position into a device path. The
 * simulator and clock accessors give each simulated programmer's own clocks and fall back to the
 * steady clock for real hardware.
 */
#include "app/ProgrammerBus.h"

#include "app/Session.h"
#include "catalogue/ChipCatalogue.h"
#include "link/Clock.h"
#include "link/CQDDevice.h"
#include "link/LibusbBackend.h"
#include "link/TracingBackend.h"
#include "settings/AppPaths.h"
#include "sim/SimFault.h"
#include "sim/SimulatedBus.h"
#include "sim/SimulatedProgrammer.h"

namespace kq {

ProgrammerBus::ProgrammerBus() = default;

ProgrammerBus::~ProgrammerBus()
{
    // The tracer wraps the backend by reference, so it is destroyed first, while the backend it
    // forwards to still exists.
    m_tracer.reset();
    m_usb.reset();
}

std::shared_ptr<ProgrammerBus> ProgrammerBus::open(const SessionOptions& options,
                                                   const ChipCatalogue& catalogue, const ChipRecord* selected,
                                                   QString* error, bool* badOption)
{
    // Fills whichever outputs the caller passed. option tells the caller the fault lies in a
    // command-line option rather than in the files or hardware.
    auto failed = [&](const QString& why, bool option = false) {
        if (error)
            *error = why;
        if (badOption)
            *badOption = option;
        return std::shared_ptr<ProgrammerBus>();
    };

    std::shared_ptr<ProgrammerBus> bus(new ProgrammerBus);
    if (options.simulate) {
        const int count = options.simProgrammers;
        if (count < 1 || count > SessionOptions::kMaxSimProgrammers)
            return failed(QStringLiteral("--sim-programmers takes a number from 1 to %1")
                              .arg(SessionOptions::kMaxSimProgrammers),
                          true);
        // Each programmer's image path is made by replacing {n} with its number below, e.g.
        // "chip{n}.bin" becomes chip1.bin and chip2.bin. Without {n}, all of them would share one
        // file.
        if (count > 1 && !options.simImage.isEmpty() && !options.simImage.contains(QLatin1String("{n}")))
            return failed(QStringLiteral("--sim-image needs {n} in its name with more than one simulated "
                                         "programmer (each keeps its own file)"),
                          true);
        // Written as a negated range so that NaN, for which every comparison is false, is rejected
        // as well.
        if (!(options.simSpeed == 0 || (options.simSpeed >= 0.01 && options.simSpeed <= 1e6)))
            return failed(
                QStringLiteral("--sim-speed takes 0 (no real waiting) or a number from 0.01 to 1000000"),
                true);
        for (const auto& [number, name] : options.simChipAt) {
            Q_UNUSED(name);
            if (number < 1 || number > count)
                return failed(
                    QStringLiteral("--sim-chip %1: there is no simulated programmer %1 (%2 simulated)")
                        .arg(number)
                        .arg(count),
                    true);
        }

        // Every fault text, with the programmer it is armed on (0: all of them).
        std::vector<std::pair<int, std::vector<SimFault>>> faultPlans;
        for (const QString& text : options.simFaults) {
            int number = 0;
            QString faults = text;
            // "3:stuck" arms the faults on programmer 3 only. A colon at position 0, or a prefix
            // that is not a number, keeps the whole text as the fault, and number 0 arms it on
            // every programmer.
            const int colon = text.indexOf(QLatin1Char(':'));
            if (colon > 0) {
                bool ok = false;
                number = text.left(colon).toInt(&ok);
                if (!ok)
                    number = 0; // not a programmer's number: the whole text is the fault
                else
                    faults = text.mid(colon + 1);
                if (ok && (number < 1 || number > count))
                    return failed(
                        QStringLiteral("--sim-fault %1: there is no simulated programmer %2 (%3 simulated)")
                            .arg(text)
                            .arg(number)
                            .arg(count),
                        true);
            }
            std::vector<SimFault> parsed;
            QString why;
            if (!parseSimFaults(faults, parsed, &why))
                return failed(why, true);
            faultPlans.emplace_back(number, std::move(parsed));
        }

        // Picks a socket's chip. A per-programmer --sim-chip beats the global one. No name at all
        // takes the selected chip, or leaves the socket empty when none is selected. An unknown
        // name sets the error outputs and returns false, so the caller only has to return.
        auto socketChip = [&](int number, std::optional<ChipRecord>* chip) {
            std::optional<QString> name = options.simChip;
            if (auto it = options.simChipAt.find(number); it != options.simChipAt.end())
                name = it->second;
            if (!name) {
                if (selected)
                    *chip = *selected;
                return true;
            }
            if (name->isEmpty()) // an empty name is an empty socket
                return true;
            const ChipLookup socket = resolveChip(catalogue, *name);
            if (!socket.chip) {
                failed(socket.error, true);
                return false;
            }
            *chip = *socket.chip;
            return true;
        };

        std::vector<std::unique_ptr<SimulatedProgrammer>> programmers;
        // Programmers are numbered from 1 to match the numbers used by --sim-chip and --sim-fault.
        for (int number = 1; number <= count; ++number) {
            SimConfig config;
            if (!socketChip(number, &config.chip))
                return nullptr;
            config.imagePath = options.simImage;
            config.imagePath.replace(QLatin1String("{n}"), QString::number(number));
            // The first keeps the file a single simulated programmer always had.
            config.statePath =
                configFolder() + (number == 1 ? QStringLiteral("/Simulator.state")
                                              : QStringLiteral("/Simulator-%1.state").arg(number));
            config.speedFactor = options.simSpeed;
            // Each --sim-fault adds to the plan: a later one must not drop an earlier one.
            for (const auto& [target, faults] : faultPlans)
                if (target == 0 || target == number)
                    config.faults.insert(config.faults.end(), faults.begin(), faults.end());
            // Programmer 3, for example, sits on port "1-3" with address 4.
            config.portPath = "1-" + std::to_string(number);
            config.firstAddress = 1 + number; // 2, 3, ...: one address a device, as on a real bus
            auto sim = std::make_unique<SimulatedProgrammer>(config);
            QString why;
            // A file that cannot be loaded is not an option error, so badOption stays false.
            if (!sim->load(&why))
                return failed(why);
            programmers.push_back(std::move(sim));
        }
        auto simulated = std::make_unique<SimulatedBus>(std::move(programmers));
        // m_simulated is a non-owning view for the simulator accessors; m_usb owns the bus.
        bus->m_simulated = simulated.get();
        bus->m_usb = std::move(simulated);
    } else {
        bus->m_usb = std::make_unique<LibusbBackend>();
    }

    if (!options.traceFile.isEmpty()) {
        bus->m_tracer = std::make_unique<TracingBackend>(*bus->m_usb, options.traceFile);
        if (!bus->m_tracer->isTracing())
            return failed(QStringLiteral("cannot write the trace file '%1'").arg(options.traceFile));
        // The trace takes its timestamps from clock(QString()): the first simulated programmer's
        // clock, or the steady clock on real hardware.
        bus->m_tracer->setClock(&bus->clock(QString()));
    }
    return bus;
}

UsbBackend& ProgrammerBus::usb()
{
    if (m_tracer)
        return *m_tracer;
    return *m_usb;
}

std::vector<ProgrammerEntry> ProgrammerBus::list()
{
    std::vector<ProgrammerEntry> entries;
    int index = 0;
    // Positions count from 1 in the order listProgrammers returns them. That order is what
    // resolve() relies on when it maps a number back to a device.
    for (const UsbDeviceInfo& device : CQDDevice::listProgrammers(usb()))
        entries.push_back(ProgrammerEntry{QString::fromStdString(device.path), ++index});
    return entries;
}

// An empty or non-numeric id is taken as a device path as it stands. A number is a 1-based
// position in list(), e.g. "2" with three programmers connected gives the second entry's path. "0"
// and out-of-range numbers fail with a text that says how many are connected.
bool ProgrammerBus::resolve(const QString& id, QString* path, QString* error)
{
    bool isNumber = false;
    const int position = id.toInt(&isNumber);
    if (id.isEmpty() || !isNumber) {
        *path = id;
        return true;
    }
    const std::vector<ProgrammerEntry> entries = list();
    if (position < 1 || position > int(entries.size())) {
        if (error)
            *error = entries.empty() ? QStringLiteral("--programmer %1: no programmer is connected").arg(id)
                                     : QStringLiteral("--programmer %1: %2 programmer(s) are connected; "
                                                      "kq3857v-cli programmers lists them")
                                           .arg(id)
                                           .arg(entries.size());
        return false;
    }
    *path = entries[std::size_t(position - 1)].path;
    return true;
}

int ProgrammerBus::simulatorCount() const
{
    return m_simulated ? m_simulated->size() : 0;
}

SimulatedProgrammer* ProgrammerBus::simulatorAt(int index) const
{
    if (!m_simulated || index < 0 || index >= m_simulated->size())
        return nullptr;
    return &m_simulated->programmer(index);
}

SimulatedProgrammer* ProgrammerBus::simulator(const QString& path) const
{
    if (!m_simulated)
        return nullptr;
    // An empty path means the first simulated programmer, the same one open() uses for the trace
    // clock.
    if (path.isEmpty())
        return &m_simulated->programmer(0);
    return m_simulated->programmerAt(path.toStdString());
}

const Clock& ProgrammerBus::clock(const QString& path) const
{
    if (SimulatedProgrammer* sim = simulator(path))
        return sim->clock();
    return SteadyClock::instance();
}

const Clock& ProgrammerBus::elapsedClock(const QString& path) const
{
    // Unlike clock(), this gives the simulated programmer's modelled clock. Real hardware has only
    // the steady clock.
    if (SimulatedProgrammer* sim = simulator(path))
        return sim->modelledClock();
    return SteadyClock::instance();
}

} // namespace kq
