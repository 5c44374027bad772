#include "catalogue/ChipText.h"
#include "cli/CliContext.h"

#include <vector>

namespace kq::cli {

int runList(CliContext& ctx)
{
    const QStringList& words = ctx.line.positional;
    if (words.size() > 2)
        return ctx.usageError(QStringLiteral("list takes at most one PATTERN"));
    const QString pattern = words.size() == 2 ? words[1] : QString();

    ChipCatalogue catalogue;
    if (!ctx.loadCatalogue(catalogue))
        return ExitUsage;

    const bool byType = ctx.line.has(QStringLiteral("type"));
    const bool byMaker = ctx.line.has(QStringLiteral("manufacturer"));
    const QString type = ctx.line.value(QStringLiteral("type"));
    const QString maker = ctx.line.value(QStringLiteral("manufacturer"));

    std::vector<const ChipRecord*> rows;
    qsizetype nameWidth = 4, makerWidth = 12;
    for (const ChipRecord& r : catalogue.records()) {
        // Letter case counts for none of the three, as for -c.
        if (byType && r.typeName.compare(type, Qt::CaseInsensitive) != 0)
            continue;
        if (byMaker && r.manufacturer.compare(maker, Qt::CaseInsensitive) != 0)
            continue;
        if (!matchChipName(pattern, r.chipName))
            continue;
        rows.push_back(&r);
        nameWidth = std::max(nameWidth, r.chipName.size());
        makerWidth = std::max(makerWidth, r.manufacturer.size());
    }

    if (rows.empty()) {
        ctx.err << "kq3857v-cli: no chip matches\n";
        ctx.err.flush();
        return ExitFailed;
    }
    if (ctx.line.has(QStringLiteral("names"))) {
        for (const ChipRecord* r : rows)
            ctx.out << r->chipName << '\n';
        ctx.out.flush();
        return ExitOk;
    }
    for (const ChipRecord* r : rows) {
        ctx.out << r->chipName.leftJustified(nameWidth + 2) << formatCapacityShort(r->capacity).leftJustified(9)
                << r->manufacturer.leftJustified(makerWidth + 2) << r->typeName << '\n';
    }
    ctx.out.flush();
    return ExitOk;
}

} // namespace kq::cli
