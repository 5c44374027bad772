#include "app/Session.h"

#include "app/ConnectionController.h"
#include "app/DeviceThread.h"
#include "app/FirmwareUpdate.h"
#include "app/OperationEngine.h"
#include "app/ProgrammerBus.h"
#include "catalogue/ChipCatalogue.h"
#include "link/Clock.h"
#include "link/CQDDevice.h"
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

QString Session::programmerPath() const
{
    return m_device ? m_device->programmerPath() : QString();
}

bool Session::open(const SessionOptions& options, const ChipCatalogue& catalogue, const ChipRecord* selected,
                   DataBuffer& buffer, const CMultiLanguage* texts, QString* error, bool* badOption)
{
    std::shared_ptr<ProgrammerBus> bus = ProgrammerBus::open(options, catalogue, selected, error, badOption);
    if (!bus)
        return false;
    QString path;
    if (!bus->resolve(options.programmer, &path, error)) {
        if (badOption)
            *badOption = true;
        return false;
    }
    // Several simulated programmers: without a choice the session keeps to the first one on the
    // bus (the only one, when the others are not plugged in), so that its simulator and clock stay
    // the ones it talks to while that one is unplugged. Listing them costs no USB traffic.
    if (path.isEmpty() && bus->simulatorCount() > 1) {
        const std::vector<ProgrammerEntry> attached = bus->list();
        path = attached.empty() ? QStringLiteral("1-1") : attached.front().path;
    }
    open(std::move(bus), path, selected, buffer, texts);
    return true;
}

void Session::open(std::shared_ptr<ProgrammerBus> bus, const QString& path, const ChipRecord* selected,
                   DataBuffer& buffer, const CMultiLanguage* texts)
{
    m_bus = std::move(bus);
    m_simulator = m_bus->simulator(path);
    m_device = std::make_unique<CQDDevice>(m_bus->usb(), clock());
    m_device->setProgrammerPath(path);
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
    m_simulator = nullptr;
    m_bus.reset();
}

} // namespace kq
