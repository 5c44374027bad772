/*
 * Converts injected faults between their kinds and the text form KIND or KIND@N, using one table
 * of names in both directions. simFaultText writes what parseSimFault reads back, and
 * parseSimFaults splits a comma-separated list into single faults, failing as a whole on the first
 * bad item.
 */
#include "sim/SimFault.h"

#include <QStringList>

#include <array>
#include <utility>

namespace kq {
namespace {

struct KindName
{
    SimFault::Kind kind;
    const char* name;
};

// The one table of kind names, used both for printing and for parsing; its order is also the order
// in which error messages list the known names.
constexpr std::array<KindName, 7> kKindNames{{
    {SimFault::Kind::Timeout, "timeout"},
    {SimFault::Kind::Short, "short"},
    {SimFault::Kind::Unplug, "unplug"},
    {SimFault::Kind::BusyForever, "busy-forever"},
    {SimFault::Kind::SelfCheckFail, "selfcheck-fail"},
    {SimFault::Kind::NoType, "no-type"},
    {SimFault::Kind::WrongId, "wrong-id"},
}};

QString kindList()
{
    QStringList names;
    for (const KindName& k : kKindNames)
        names << QString::fromLatin1(k.name);
    return names.join(QStringLiteral(", "));
}

} // namespace

QString simFaultKindName(SimFault::Kind kind)
{
    for (const KindName& k : kKindNames) {
        if (k.kind == kind)
            return QString::fromLatin1(k.name);
    }
    // A kind missing from the table gives an empty name.
    return {};
}

QString simFaultText(const SimFault& fault)
{
    QString text = simFaultKindName(fault.kind);
    // 0 means from the start and writes no suffix: Timeout at 0 gives "timeout", at 5 it gives
    // "timeout@5".
    if (fault.atTransfer > 0)
        text += QLatin1Char('@') + QString::number(fault.atTransfer);
    return text;
}

bool parseSimFault(const QString& text, SimFault& out, QString* error)
{
    const QString trimmed = text.trimmed();
    const qsizetype at = trimmed.indexOf(QLatin1Char('@'));
    // The kind is normalised before lookup, so " Busy_Forever @3" matches "busy-forever".
    const QString kindText =
        (at < 0 ? trimmed : trimmed.left(at)).trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));

    const KindName* found = nullptr;
    for (const KindName& k : kKindNames) {
        if (kindText == QLatin1String(k.name))
            found = &k;
    }
    if (!found) {
        if (error)
            *error = QStringLiteral("unknown fault \"%1\" (known: %2)").arg(trimmed, kindList());
        return false;
    }

    int atTransfer = 0;
    if (at >= 0) {
        bool ok = false;
        const QString number = trimmed.mid(at + 1).trimmed();
        atTransfer = number.toInt(&ok);
        // Zero, negative numbers and text that is not a whole number are refused here, so 0 comes
        // only from a fault written without '@'.
        if (!ok || atTransfer < 1) {
            if (error)
                *error = QStringLiteral("fault \"%1\": the transfer number after '@' must be a whole "
                                        "number of at least 1")
                             .arg(trimmed);
            return false;
        }
    }
    out = SimFault{found->kind, atTransfer};
    return true;
}

bool parseSimFaults(const QString& text, std::vector<SimFault>& out, QString* error)
{
    // Items are gathered in a local list so that out stays untouched when any item fails; an empty
    // item, as after a trailing comma, fails as an unknown fault.
    std::vector<SimFault> faults;
    if (!text.trimmed().isEmpty()) {
        for (const QString& item : text.split(QLatin1Char(','))) {
            SimFault fault;
            if (!parseSimFault(item, fault, error))
                return false;
            faults.push_back(fault);
        }
    }
    out = std::move(faults);
    return true;
}

} // namespace kq
