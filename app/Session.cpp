#include "app/Session.h"

#include "app/ConnectionController.h"
#include "app/DeviceThread.h"
#include "app/FirmwareUpdate.h"
#include "app/OperationEngine.h"
#include "catalogue/ChipCatalogue.h"
#include "link/Clock.h"
#include "link/CQDDevice.h"
#include "link/LibusbBackend.h"
#include "link/TracingBackend.h"
#include "settings/AppPaths.h"
#include "sim/SimFault.h"
#include "sim/SimulatedProgrammer.h"

#include <algorithm>

namespace kq {
namespace {

QString describe(const ChipRecord& r)
{
    return QStringLiteral("%1 (%2, %3)").arg(r.chipName, r.manufacturer, r.typeName);
}

} // namespace

ChipLookup resolveChip(const ChipCatalogue& catalogue, const QString& name,
                       const std::optional<QString>& type, const std::optional<QString>& manufacturer)
{
    // Type and maker compare without regard to letter case, like the name's second look.
    auto collect = [&](Qt::CaseSensitivity cs, bool filtered) {
        std::vector<const ChipRecord*> found;
        for (const ChipRecord& r : catalogue.records()) {
            if (r.chipName.compare(name, cs) != 0)
                continue;
            if (filtered &&
                ((type && r.typeName.compare(*type, Qt::CaseInsensitive) != 0) ||
                 (manufacturer && r.manufacturer.compare(*manufacturer, Qt::CaseInsensitive) != 0)))
                continue;
            // Records with the same three texts are one chip: the first one is used.
            const bool same = std::any_of(found.begin(), found.end(), [&](const ChipRecord* f) {
                return f->typeName == r.typeName && f->manufacturer == r.manufacturer &&
                       f->chipName == r.chipName;
            });
            if (!same)
                found.push_back(&r);
        }
        return found;
    };
    std::vector<const ChipRecord*> found = collect(Qt::CaseSensitive, true);
    if (found.empty())
        found = collect(Qt::CaseInsensitive, true);
    ChipLookup lookup;
    if (found.empty()) {
        const std::vector<const ChipRecord*> elsewhere = collect(Qt::CaseInsensitive, false);
        if (!elsewhere.empty()) {
            // The name exists, only not of that type or maker: say where it is.
            lookup.error =
                QStringLiteral("no chip named '%1' of that type and maker; the catalogue has:").arg(name);
            for (const ChipRecord* r : elsewhere)
                lookup.error += QLatin1String("\n  ") + describe(*r);
            return lookup;
        }
        const QString pattern = name.endsWith(QLatin1Char('*')) ? name : name + QLatin1Char('*');
        lookup.error = QStringLiteral("no chip named '%1' in the catalogue (try: kq3857v-cli list '%2')")
                           .arg(name, pattern);
    } else if (found.size() > 1) {
        lookup.error =
            QStringLiteral("the chip name '%1' is ambiguous; add --type or --manufacturer:").arg(name);
        for (const ChipRecord* r : found)
            lookup.error += QLatin1String("\n  ") + describe(*r);
    } else {
        lookup.chip = found.front();
    }
    return lookup;
}

Session::Session() = default;

Session::~Session()
{
    shutdown();
}

const Clock& Session::clock() const
{
    if (m_simulator)
        return m_simulator->clock();
    return SteadyClock::instance();
}

const Clock& Session::elapsedClock() const
{
    if (m_simulator)
        return m_simulator->modelledClock();
    return SteadyClock::instance();
}

bool Session::open(const SessionOptions& options, const ChipCatalogue& catalogue, const ChipRecord* selected,
                   DataBuffer& buffer, const CMultiLanguage* texts, QString* error, bool* badOption)
{
    auto failed = [&](const QString& why, bool option = false) {
        if (error)
            *error = why;
        if (badOption)
            *badOption = option;
        m_tracer.reset();
        m_usb.reset();
        m_simulator = nullptr;
        return false;
    };

    if (options.simulate) {
        SimConfig config;
        if (options.simChip) {
            if (!options.simChip->isEmpty()) { // an empty name is an empty socket
                const ChipLookup socket = resolveChip(catalogue, *options.simChip);
                if (!socket.chip)
                    return failed(socket.error, true);
                config.chip = *socket.chip;
            }
        } else if (selected) {
            config.chip = *selected;
        }
        config.imagePath = options.simImage;
        config.statePath = configFolder() + QLatin1String("/Simulator.state");
        if (!(options.simSpeed == 0 || (options.simSpeed >= 0.01 && options.simSpeed <= 1e6)))
            return failed(
                QStringLiteral("--sim-speed takes 0 (no real waiting) or a number from 0.01 to 1000000"),
                true);
        config.speedFactor = options.simSpeed;
        // Each --sim-fault adds to the plan: a later one must not drop an earlier one.
        for (const QString& f : options.simFaults) {
            std::vector<SimFault> faults;
            QString why;
            if (!parseSimFaults(f, faults, &why))
                return failed(why, true);
            config.faults.insert(config.faults.end(), faults.begin(), faults.end());
        }
        auto sim = std::make_unique<SimulatedProgrammer>(config);
        QString why;
        if (!sim->load(&why))
            return failed(why);
        m_simulator = sim.get();
        m_usb = std::move(sim);
    } else {
        m_usb = std::make_unique<LibusbBackend>();
    }

    UsbBackend* backend = m_usb.get();
    if (!options.traceFile.isEmpty()) {
        m_tracer = std::make_unique<TracingBackend>(*m_usb, options.traceFile);
        if (!m_tracer->isTracing())
            return failed(QStringLiteral("cannot write the trace file '%1'").arg(options.traceFile));
        m_tracer->setClock(&clock());
        backend = m_tracer.get();
    }

    m_device = std::make_unique<CQDDevice>(*backend, clock());
    m_thread = std::make_unique<DeviceThread>();
    m_connection = std::make_unique<ConnectionController>(*m_device, *m_thread, clock());
    m_engine = std::make_unique<OperationEngine>(*m_device, *m_thread, elapsedClock(), buffer, texts);
    m_firmware = std::make_unique<FirmwareUpdate>(*m_device, *m_thread, clock());
    m_engine->setCurrentChip(selected);
    // A simulated chip whose image file could not be saved does not hold what was written.
    if (SimulatedProgrammer* sim = m_simulator)
        m_engine->setChipStorageCheck([sim] { return sim->takeImageError(); });
    QObject::connect(m_connection.get(), &ConnectionController::connectionChanged, m_engine.get(),
                     &OperationEngine::setConnected);
    QObject::connect(m_engine.get(), &OperationEngine::programmerRestarted, m_connection.get(),
                     &ConnectionController::programmerRestarted);
    return true;
}

void Session::shutdown()
{
    // Ordered: stop whatever runs, let the device thread return, then let go of the device.
    if (m_thread)
        m_thread->shutdown();
    m_firmware.reset();
    m_engine.reset();
    m_connection.reset();
    m_thread.reset();
    if (m_device)
        m_device->closeProgrammer();
    m_device.reset();
    m_tracer.reset();
    m_usb.reset();
    m_simulator = nullptr;
}

} // namespace kq
