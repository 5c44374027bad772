/*
 * Builds kq3857v-cli's option table and help text, and runs one command line. The table is the
 * program's own options, then sessionOptionSpecs, then the encoder and hidden switches, built once
 * and shared by the parser and the help. runCommandLine first renames a bare "checksum --chip"
 * through markChecksumChipSwitch and parses against the table. It then answers --help and
 * --version and refuses options that the named command would not read. Only after that does it
 * pick the command by its first positional word, returning that command's exit status.
 */
#include "cli/CliOptions.h"

#include "app/SessionArguments.h"
#include "cli/CliContext.h"
#include "files/ImageFile.h"
#include "settings/AppPaths.h"

#include <array>
#include <vector>

namespace kq::cli {
namespace {

// The command line's own options, before those both programs take (sessionOptionSpecs).
constexpr std::array kOwnOptions = {
    OptionSpec{"help", 'h', nullptr, false, "show this help and exit"},
    OptionSpec{"version", 0, nullptr, false, "show the program's version and exit"},
    OptionSpec{"names", 0, nullptr, false,
               "list: the chip names alone, one a line (for scripts and completion)"},
    OptionSpec{"chip", 'c', "NAME", false, "the chip to work on, by catalogue name"},
    OptionSpec{"type", 0, "T", false, "only chips of type T (\"SPI FLASH\", \"24 EEPROM\", ...)"},
    OptionSpec{"manufacturer", 0, "M", false, "only chips of manufacturer M"},
    OptionSpec{"otp", 0, nullptr, false, "include the chip's OTP area (after the main array)"},
    OptionSpec{"file-offset", 0, "N", false, "first file byte to load (decimal, or hex with 0x)"},
    OptionSpec{"buffer-offset", 0, "N", false, "first buffer byte to receive it"},
    OptionSpec{"fill", 0, "ff|00|none", false, "fill the buffer before loading (default ff)"},
    OptionSpec{"format", 0, "bin|ihex|srec", false,
               "the image file's format: binary, Intel HEX or S-records (default: a file read is told by its "
               "first line, else by its extension; a file saved by its extension)"},
    OptionSpec{"allow-empty", 0, nullptr, false,
               "accept an image that places no byte into the chip (the fill alone)"},
    OptionSpec{"steps", 0, "STEPS", false,
               "Auto steps, e.g. 'ERASE|WRITE|VERIFY' or 'BLANK|WRITE|VERIFY' (default: the stored ones)"},
    OptionSpec{"project", 0, "FILE", false,
               "a production project (.kqproj): the chip, image, Buffer Setting, Auto steps and Include OTP "
               "come from it (-c is refused beside it; --steps, --otp and a FILE's placement options win)"},
    OptionSpec{"store", 0, "URI", false,
               "the production store: sqlite:PATH or postgresql://... (default: the setting, else "
               "sqlite:Production.db in the settings folder); a password in it is never shown"},
    OptionSpec{"station", 0, "NAME", false,
               "this station's name in the store (default: the setting, else the host name)"},
    OptionSpec{"since", 0, "T", false,
               "log: only lines from T on, an ISO 8601 date or date-time (UTC unless T names a zone)"},
    OptionSpec{"csv", 0, nullptr, false,
               "log: print CSV, a header line naming the columns, then one line each"},
};

// After the options both programs take (sessionOptionSpecs), those of the encoder command.
constexpr std::array kEncoderOptions = {
    OptionSpec{"manu-code", 0, "HEX", false, "encoder: manufacturer code, up to 16 hex digits"},
    OptionSpec{"keygen", 0, "METHOD", false,
               "encoder: key generation, simple, normal, secure-xor or secure-decrypt"},
    OptionSpec{"seed", 0, "HEX", false, "encoder: seed, up to 8 hex digits"},
    OptionSpec{"serial", 0, "HEX", false, "encoder: serial number, up to 8 hex digits"},
    OptionSpec{"sync", 0, "HEX", false, "encoder: synchronisation counter, up to 4 hex digits"},
    OptionSpec{"baud", 0, "INDEX", false, "encoder: position in the model's baud rate list, from 0"},
    OptionSpec{"trip", 0, "INDEX", false, "encoder: position in the model's trip point list, from 0"},
    OptionSpec{"auto-shutdown", 0, "on|off", false, "encoder: Auto Shutdown (HCS301, HCS300)"},
    OptionSpec{"min-four-tx", 0, "on|off", false,
               "encoder: Minimum Four Transmissions (HCS201, HCS200, HCS101)"},
    OptionSpec{"auto-increase", 0, "on|off", false, "encoder: advance the serial after each programmed part"},
    OptionSpec{"show", 0, nullptr, false, "encoder: print the crypt key and the 24-byte image"},
    OptionSpec{"write", 0, nullptr, false, "encoder: program parts with the stored parameters"},
    OptionSpec{"count", 0, "N", false, "encoder --write, produce: program N parts in a row"},
    OptionSpec{"all", 0, nullptr, false, "produce: every connected programmer at once, in parallel"},
    // checksum: "checksum --chip", see markChecksumChipSwitch.
    OptionSpec{kChecksumChipSwitch, 0, nullptr, false, "", true},
    // produce without the store: the same parts with the counter's serials put in locally, nothing
    // reserved or logged. Only the benchmark's baseline (scripts/bench.sh), so not in the help.
    OptionSpec{"no-store", 0, nullptr, false, "", true},
};

// Options that only the encoder command reads; elsewhere they would be silently ignored, and a
// stray --write or --serial deserves a word rather than a run that does something else.
constexpr std::array kEncoderOnlyOptions = {"manu-code",   "keygen",        "seed", "serial",
                                            "sync",        "baud",          "trip", "auto-shutdown",
                                            "min-four-tx", "auto-increase", "show", "write"};

// The fixed part of the help. helpText appends the option list that describeOptions builds from
// cliOptions, so this text ends at the "Options:" heading and does not list options itself.
const char* const kUsage =
    "Usage: kq3857v-cli [OPTIONS] COMMAND [ARGS]\n"
    "Control program of the KQ3857V USB chip programmer.\n"
    "\n"
    "Commands:\n"
    "  list [PATTERN]        list catalogue chips whose name matches PATTERN (case-insensitive;\n"
    "                        '*' any run, '?' one character; the pattern need only match the\n"
    "                        beginning of the name); --type and --manufacturer narrow the list\n"
    "  info                  programmer type and version, then its self check\n"
    "  detect                read the SPI flash chip's ID and name the catalogue chip: every\n"
    "                        chip with that ID, one a line, the first the one to take\n"
    "  erase                 erase the -c chip (a 24 EEPROM has no erase: it stays as it is)\n"
    "  read FILE             read the chip and save it (Intel HEX for .hex, .ihex, .ihx, .h86;\n"
    "                        S-records for .srec, .s19, .s28, .s37, .mot; raw otherwise, or as\n"
    "                        --format says); FILE '-' is standard output\n"
    "  write FILE            load FILE and write it: Intel HEX (02 and 04 address records) or\n"
    "                        S-records when its first line is a whole valid record of either or\n"
    "                        its extension says so (as for read), binary otherwise, or as --format\n"
    "                        says; '-' is standard input\n"
    "  verify FILE           load FILE and compare the chip with it\n"
    "  auto FILE             load FILE and run the Auto sequence (--steps)\n"
    "  checksum FILE         print FILE's 32-bit sum, CRC-32 and SHA-256: as placed into the\n"
    "                        -c chip's buffer (--file-offset, --buffer-offset, --fill), or without\n"
    "                        -c the file's own image (from --file-offset on)\n"
    "  checksum --chip       read the -c chip and print the same three of its contents\n"
    "  blank                 is the chip (with --otp its OTP area too) blank, every byte FF?\n"
    "                        exit 0 when it is, 1 when not (naming the first byte that is not)\n"
    "  compare FILE          load FILE as write does and compare the chip with it: prints the\n"
    "                        first differences as 'ADDRESS: chip XX file YY' and their count;\n"
    "                        exit 0 when equal, 1 when they differ\n"
    "  firmware FILE.upf     update the programmer's firmware through its bootloader\n"
    "  produce               program parts of the --project one after another, each with its\n"
    "                        serial reserved in the store (--store, --station) and logged: on a\n"
    "                        terminal Enter starts the next part, q and Enter stops; without one\n"
    "                        --count N parts run; one line a part, then a summary; exit 0 when\n"
    "                        every part passed, 1 when one failed or the store failed\n"
    "                        --all: on every connected programmer at once (--count N on\n"
    "                        each; on a terminal Enter starts a part on every one), each line\n"
    "                        prefixed with the programmer's port path, a summary for each\n"
    "                        and in all; a programmer that fails or is unplugged leaves the\n"
    "                        others running\n"
    "  encoder               the -c encoder's parameters (HCS301, ...), kept per model in\n"
    "                        Setting.ini: the options given are stored, then the parameters are\n"
    "                        printed; --show prints the crypt key and image, --write programs\n"
    "                        --count parts, advancing the serial after each part that succeeded\n"
    "  log                   print the operation log of the store (--store): every operation of\n"
    "                        either program, as a table, or with --csv as CSV; --since T from T on\n"
    "\n"
    "With --project FILE every command takes the chip, Include OTP and the Auto steps from the\n"
    "project; write, verify, auto and compare need no FILE then (the project's image), produce\n"
    "refuses --steps, --otp and the placement options (the project says how each part is\n"
    "programmed). Every command that works on a chip is logged in the store (a log that cannot\n"
    "be written is a warning and leaves the exit status as it is).\n"
    "\n"
    "Exit status: 0 success, 1 the operation failed, 2 bad usage or bad input file,\n"
    "3 programmer not connected (or not identified), 130 (Ctrl+C) or 143 (SIGTERM) the\n"
    "operation or the save of a read was cancelled; a second Ctrl+C ends the program at once;\n"
    "141 (SIGPIPE) the reader of 'read -' went away, as in 'read - | head'.\n"
    "Control characters in names and texts from files are shown as \\xHH or \\uHHHH.\n"
    "\n"
    "Options:\n";

} // namespace

std::span<const OptionSpec> cliOptions()
{
    // A function-local static: the vector is built on the first call only, and the returned span
    // stays valid for the rest of the program.
    static const std::vector<OptionSpec> options = [] {
        // Order: own options first, then those shared with the other program, then the encoder
        // options with the two hidden switches last.
        std::vector<OptionSpec> all(kOwnOptions.begin(), kOwnOptions.end());
        const std::span<const OptionSpec> session = sessionOptionSpecs();
        all.insert(all.end(), session.begin(), session.end());
        all.insert(all.end(), kEncoderOptions.begin(), kEncoderOptions.end());
        return all;
    }();
    return options;
}

QString helpText()
{
    // Recomputed on each call from the fixed usage text and the current option table.
    return QLatin1String(kUsage) + describeOptions(cliOptions());
}

int runCommandLine(const QStringList& args)
{
    // The rename happens on the raw words, before parsing. Otherwise "checksum --chip" would reach
    // the parser as the --chip option, which takes a NAME.
    const ParseResult parsed = parseCommandLine(markChecksumChipSwitch(args, cliOptions()), cliOptions());
    // Built before parsed.ok is checked, so a parse error is printed through usageError like any
    // other usage error. ctx keeps a reference to parsed.line, which lives until this function
    // returns.
    CliContext ctx(parsed.line);
    // Logging follows --verbose from the start, even when the parse failed.
    setLogRules(parsed.line.has(QStringLiteral("verbose")));
    if (!parsed.ok)
        return ctx.usageError(parsed.error);
    // --help and --version come before the command checks. They work with no command and ignore
    // any command given; both print on standard output and exit 0.
    if (parsed.line.has(QStringLiteral("help"))) {
        ctx.out << helpText();
        return ExitOk;
    }
    if (parsed.line.has(QStringLiteral("version"))) {
        // KQ_VERSION is joined to the literals at compile time.
        ctx.out << "kq3857v-cli " KQ_VERSION "\n";
        return ExitOk;
    }
    // The settings folder is set before any command runs, so every command that reads settings
    // uses the --config folder.
    if (parsed.line.has(QStringLiteral("config")))
        setConfigFolder(parsed.line.value(QStringLiteral("config")));

    if (parsed.line.positional.isEmpty())
        return ctx.usageError(QStringLiteral("no command given"));
    // The command word stays in positional[0]; commands read their arguments from positional[1]
    // on.
    const QString command = parsed.line.positional.first();
    // Only encoder and produce accept --count, and runEncoder further requires --write with it.
    if (parsed.line.has(QStringLiteral("count")) && command != QLatin1String("encoder") &&
        command != QLatin1String("produce"))
        return ctx.usageError(QStringLiteral("--count belongs to the encoder and produce commands"));
    if (parsed.line.has(QStringLiteral("all")) && command != QLatin1String("produce"))
        return ctx.usageError(QStringLiteral("--all belongs to the produce command"));
    if (parsed.line.has(QStringLiteral("no-store")) && command != QLatin1String("produce"))
        return ctx.usageError(QStringLiteral("--no-store belongs to the produce command"));
    // Every command but encoder refuses these options: "write a.bin --serial 12" exits with status
    // 2 instead of writing a.bin while ignoring --serial.
    if (command != QLatin1String("encoder")) {
        for (const char* option : kEncoderOnlyOptions) {
            if (parsed.line.has(QLatin1String(option)))
                return ctx.usageError(
                    QStringLiteral("--%1 belongs to the encoder command").arg(QLatin1String(option)));
        }
    }
    // --format is refused for commands without an image file. Its value is then checked here, so
    // each command that reads it can rely on a known format name.
    if (parsed.line.has(QStringLiteral("format"))) {
        bool takesFile = false;
        // checksum accepts --format here, but runChecksum still refuses it when checksum reads the
        // chip.
        for (const char* c : {"read", "write", "verify", "auto", "compare", "checksum"})
            takesFile |= command == QLatin1String(c);
        if (!takesFile)
            return ctx.usageError(
                QStringLiteral("--format names the format of an image file: read, write, verify, "
                               "auto, compare and checksum take one, %1 does not")
                    .arg(command));
        // For example, "--format hex" is refused here, since the accepted names are bin, ihex and
        // srec.
        if (!imageFormatNamed(parsed.line.value(QStringLiteral("format"))))
            return ctx.usageError(QStringLiteral("--format takes bin, ihex or srec, not '%1'")
                                      .arg(parsed.line.value(QStringLiteral("format"))));
    }
    // --since and --csv only shape the log's output, so any other command refuses them.
    if (command != QLatin1String("log")) {
        for (const char* option : {"since", "csv"}) {
            if (parsed.line.has(QLatin1String(option)))
                return ctx.usageError(
                    QStringLiteral("--%1 belongs to the log command").arg(QLatin1String(option)));
        }
    }
    if (command == QLatin1String("log"))
        return runLog(ctx);
    // --names only changes the list command's output, so other commands refuse it.
    if (command != QLatin1String("list") && parsed.line.has(QStringLiteral("names")))
        return ctx.usageError(QStringLiteral("--names belongs to the list command"));
    if (command == QLatin1String("list"))
        return runList(ctx);
    if (command == QLatin1String("info"))
        return runInfo(ctx);
    if (command == QLatin1String("detect"))
        return runDetect(ctx);
    // The five operations share runChipOperation, which sees the command word through ctx.line.
    if (command == QLatin1String("erase") || command == QLatin1String("read") ||
        command == QLatin1String("write") || command == QLatin1String("verify") ||
        command == QLatin1String("auto"))
        return runChipOperation(ctx);
    if (command == QLatin1String("blank"))
        return runBlankCheck(ctx);
    if (command == QLatin1String("compare"))
        return runCompare(ctx);
    if (command == QLatin1String("firmware"))
        return runFirmware(ctx);
    if (command == QLatin1String("encoder"))
        return runEncoder(ctx);
    if (command == QLatin1String("checksum"))
        return runChecksum(ctx);
    if (command == QLatin1String("produce"))
        return runProduce(ctx);
    // Reached only after every option check, so "frob --since 2024" reports --since as belonging
    // to log rather than the unknown command.
    return ctx.usageError(QStringLiteral("unknown command '%1'").arg(command));
}

} // namespace kq::cli
