/*
 * Lists catalogue chips, filtered by an optional --type, an optional --manufacturer and an
 * optional name PATTERN, either as bare names (--names) or as an aligned table of name, capacity,
 * maker and type. It loads the catalogue through the context, keeps the matching records as
 * terminal-ready rows while widening the name and maker columns, and prints only once every row is
 * known.
 */
#include "catalogue/ChipText.h"
#include "cli/CliContext.h"
#include "cli/TerminalText.h"

#include <vector>

namespace kq::cli {

int runList(CliContext& ctx)
{
    const QStringList& words = ctx.line.positional;
    // positional[0] is the command word itself, so "list" plus one PATTERN is the most accepted.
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

    // Names and makers as the terminal shows them (see terminalText), so the columns line up.
    struct Row
    {
        QString name;
        QString maker;
        QString type;
        std::uint32_t capacity;
    };
    std::vector<Row> rows;
    // The columns never get narrower than 4 and 12 characters, even when every shown name or maker
    // is shorter.
    qsizetype nameWidth = 4, makerWidth = 12;
    for (const ChipRecord& r : catalogue.records()) {
        // Letter case counts for none of the three, as for -c.
        if (byType && r.typeName.compare(type, Qt::CaseInsensitive) != 0)
            continue;
        if (byMaker && r.manufacturer.compare(maker, Qt::CaseInsensitive) != 0)
            continue;
        if (!matchChipName(pattern, r.chipName))
            continue;
        rows.push_back(Row{terminalText(r.chipName), terminalText(r.manufacturer), terminalText(r.typeName),
                           r.capacity});
        // Widths are measured on the terminalText forms, the same strings that are printed, so the
        // padding matches the output.
        nameWidth = std::max(nameWidth, rows.back().name.size());
        makerWidth = std::max(makerWidth, rows.back().maker.size());
    }

    // No match prints nothing on standard output and ends with ExitFailed, so a script can tell an
    // empty result apart.
    if (rows.empty()) {
        ctx.err << "kq3857v-cli: no chip matches\n";
        ctx.err.flush();
        return ExitFailed;
    }
    if (ctx.line.has(QStringLiteral("names"))) {
        for (const Row& r : rows)
            ctx.out << r.name << '\n';
        ctx.out.flush();
        return ExitOk;
    }
    for (const Row& r : rows) {
        // Each column is padded to its widest entry plus two spaces: names "AB" and "ABCDEF" give
        // a name column of 8 characters; the capacity column is a fixed 9.
        ctx.out << r.name.leftJustified(nameWidth + 2) << formatCapacityShort(r.capacity).leftJustified(9)
                << r.maker.leftJustified(makerWidth + 2) << r.type << '\n';
    }
    ctx.out.flush();
    return ExitOk;
}

} // namespace kq::cli
