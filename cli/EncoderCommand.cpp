// The encoder command: the parameters of a rolling-code encoder, kept per model in Setting.ini
// exactly as the window's encoder page keeps them, its crypt key and image, and the production
// programming of parts whose serial number advances after each programmed part.
#include "app/EncoderProduction.h"
#include "cli/CliContext.h"
#include "cli/Interrupts.h"
#include "cli/ProgrammerSession.h"
#include "cli/TerminalText.h"
#include "encoder/EncoderImage.h"
#include "encoder/EncoderModel.h"
#include "encoder/EncoderParams.h"
#include "encoder/KeyGenerator.h"
#include "settings/SettingsStore.h"

#include <QRegularExpression>

#include <array>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace kq::cli {
namespace {

// Upper bound of --count: "--count 0" and "--count 1000001" are both refused before the programmer
// is touched.
constexpr int kMaxCount = 1000000;

// An option that takes hexadecimal text and the encoder field it sets.
struct HexOption
{
    const char* name;
    EncoderField field;
    // The longest text accepted: 16 digits is 64 bits for the manufacturer code, 8 is 32 bits for
    // seed and serial, 4 is 16 bits for sync.
    int maxDigits;
};

// The same limits as the page's entry boxes; longer texts would silently read as zero.
constexpr std::array kHexOptions{
    HexOption{"manu-code", EncoderField::ManuCode, 16},
    HexOption{"seed", EncoderField::Seed, 8},
    HexOption{"serial", EncoderField::Serial, 8},
    HexOption{"sync", EncoderField::Sync, 4},
};

// An on/off option and the encoder field it sets.
struct SwitchOption
{
    const char* name;
    EncoderField field;
};

// Checked and stored in this order, after the hex options and --keygen.
constexpr std::array kSwitchOptions{
    SwitchOption{"auto-shutdown", EncoderField::AutoShutdown},
    SwitchOption{"min-four-tx", EncoderField::MinFourTx},
    SwitchOption{"auto-increase", EncoderField::AutoIncrease},
};

/// The field's label on the encoder page, used wherever the command names a field.
QString fieldLabel(EncoderField field)
{
    // Returns the page's label for each listed field; a value outside them gives an empty label.
    switch (field) {
    case EncoderField::ManuCode:
        return QStringLiteral("Manu Code");
    case EncoderField::Seed:
        return QStringLiteral("Seed");
    case EncoderField::Serial:
        return QStringLiteral("Serial");
    case EncoderField::Sync:
        return QStringLiteral("SYNC");
    case EncoderField::KeygenType:
        return QStringLiteral("Keygen Type");
    case EncoderField::AutoIncrease:
        return QStringLiteral("SN Increase Automatically");
    case EncoderField::AutoShutdown:
        return QStringLiteral("Auto Shutdown");
    case EncoderField::BaudRate:
        return QStringLiteral("Baud rate");
    case EncoderField::TripPoint:
        return QStringLiteral("Trip Point");
    case EncoderField::MinFourTx:
        return QStringLiteral("Minimum Four Transmissions");
    }
    return {};
}

bool fieldUsed(const EncoderModel* model, EncoderField field)
{
    // A "HOPPING CODE" chip that is none of the known models has no rules: the page leaves every
    // field as it was, so all of them stay usable.
    return !model || encoderFieldEnabled(*model, field);
}

/// "Secure XOR" -> "secure-xor": the command-line name of a key-generation method.
QString keygenOptionName(const QString& listText)
{
    // Lower-cases the list text and turns each space into a hyphen. --keygen is matched against
    // these names case-insensitively, so "Secure-XOR" also selects "Secure XOR".
    return listText.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

/// The option text at index, or a note that the list does not hold it.
QString optionText(const QStringList& options, int index)
{
    // Stored indexes come from the settings file and may not fit the list: index 7 of a four-entry
    // list prints "index 7, not in the list", and a negative index does the same.
    if (index >= 0 && index < options.size())
        return options.at(index);
    return QStringLiteral("index %1, not in the list").arg(index);
}

QString hex4(std::uint32_t value)
{
    // At least four digits, zero-padded and upper-cased: 42 gives "002A". A value above 0xFFFF
    // prints more digits.
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

/// Takes the options given into params, collecting the changed fields. Everything is checked before
/// anything is stored, so a refused command leaves the settings as they were.
int applyOptions(CliContext& ctx, const QString& chipName, const EncoderModel* model, EncoderParams& params,
                 std::vector<EncoderField>& changed)
{
    // Names the chip, the option and the page label of the field the chip lacks, and returns
    // ExitUsage.
    auto refuseUnused = [&](const char* option, EncoderField field) {
        return ctx.usageError(QStringLiteral("%1 does not use --%2 (%3); nothing was stored")
                                  .arg(chipName, QLatin1String(option), fieldLabel(field)));
    };
    auto given = [&](const char* option) { return ctx.line.has(QLatin1String(option)); };
    auto value = [&](const char* option) { return ctx.line.value(QLatin1String(option)); };

    // Refusals for fields the model does not have come first: they say more than a bad value.
    for (const HexOption& o : kHexOptions) {
        // This first pass only refuses options for fields the chip lacks; values are checked in
        // the loops below.
        if (given(o.name) && !fieldUsed(model, o.field))
            return refuseUnused(o.name, o.field);
    }
    if (given("keygen") && !fieldUsed(model, EncoderField::KeygenType))
        return refuseUnused("keygen", EncoderField::KeygenType);
    for (const SwitchOption& o : kSwitchOptions) {
        if (given(o.name) && !fieldUsed(model, o.field))
            return refuseUnused(o.name, o.field);
    }

    for (const HexOption& o : kHexOptions) {
        if (!given(o.name))
            continue;
        const QString text = value(o.name);
        // Compiled once. The anchors and "+" require the whole text to be hex digits, so an empty
        // value and "0x1F" are both refused.
        static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]+$"));
        // "--sync 12345" is refused: five digits where sync allows four.
        if (text.size() > o.maxDigits || !hexDigits.match(text).hasMatch()) {
            return ctx.usageError(
                QStringLiteral("--%1 takes 1 to %2 hexadecimal digits, without 0x (got '%3')")
                    .arg(QLatin1String(o.name))
                    .arg(o.maxDigits)
                    .arg(text));
        }
        // The text is kept as typed, leading zeros and letter case included, not converted to a
        // number.
        switch (o.field) {
        case EncoderField::ManuCode:
            params.manuCode = text;
            break;
        case EncoderField::Seed:
            params.seed = text;
            break;
        case EncoderField::Serial:
            params.serial = text;
            break;
        case EncoderField::Sync:
            params.sync = text;
            break;
        default:
            break;
        }
        // Each accepted option adds its field to changed, in the order checked; runEncoder stores
        // exactly these fields.
        changed.push_back(o.field);
    }

    if (given("keygen")) {
        // keygenType is the position in this list, so the list's order decides the stored number.
        const QStringList methods = keygenTypeOptions();
        QStringList names;
        int found = -1;
        for (int i = 0; i < methods.size(); ++i) {
            names.append(keygenOptionName(methods.at(i)));
            // Compared case-insensitively, and when two names match, the later position wins.
            if (names.last().compare(value("keygen"), Qt::CaseInsensitive) == 0)
                found = i;
        }
        // The refusal lists every accepted name built above, joined by commas.
        if (found < 0) {
            return ctx.usageError(QStringLiteral("--keygen takes %1 (got '%2')")
                                      .arg(names.join(QStringLiteral(", ")), value("keygen")));
        }
        params.keygenType = found;
        changed.push_back(EncoderField::KeygenType);
    }

    // The baud and trip lists depend on the chip, so an index is checked against this chip's own
    // list.
    const std::array<std::tuple<const char*, EncoderField, QStringList>, 2> indexOptions{{
        {"baud", EncoderField::BaudRate, baudRateOptions(chipName)},
        {"trip", EncoderField::TripPoint, tripPointOptions(chipName)},
    }};
    for (const auto& [option, field, options] : indexOptions) {
        if (!given(option))
            continue;
        bool ok = false;
        // Decimal only: "--baud 0x1" and "--baud 1.0" fail to convert and are refused.
        const int index = value(option).toInt(&ok, 10);
        // With a three-entry list, "--trip 3" is refused with "0 A, 1 B, 2 C" listed. An empty
        // list prints "none" and refuses every index.
        if (!ok || index < 0 || index >= options.size()) {
            QStringList choices;
            for (int i = 0; i < options.size(); ++i)
                choices.append(QStringLiteral("%1 %2").arg(i).arg(options.at(i)));
            const QString listed =
                choices.isEmpty() ? QStringLiteral("none") : choices.join(QStringLiteral(", "));
            return ctx.usageError(
                QStringLiteral("--%1 takes an index of the %2 list of %3: %4 (got '%5')")
                    .arg(QLatin1String(option), fieldLabel(field), chipName, listed, value(option)));
        }
        (field == EncoderField::BaudRate ? params.baudRate : params.tripPoint) = index;
        changed.push_back(field);
    }

    for (const SwitchOption& o : kSwitchOptions) {
        if (!given(o.name))
            continue;
        // Lower-cased first, so "ON" and "Off" are accepted, while the refusal echoes the text as
        // given.
        const QString text = value(o.name).toLower();
        if (text != QLatin1String("on") && text != QLatin1String("off"))
            return ctx.usageError(
                QStringLiteral("--%1 takes on or off (got '%2')").arg(QLatin1String(o.name), value(o.name)));
        const bool on = text == QLatin1String("on");
        switch (o.field) {
        case EncoderField::AutoShutdown:
            params.autoShutdown = on;
            break;
        case EncoderField::MinFourTx:
            params.minFourTx = on;
            break;
        case EncoderField::AutoIncrease:
            params.autoIncrease = on;
            break;
        default:
            break;
        }
        changed.push_back(o.field);
    }
    // Reached only when every given option passed, so a caller stores nothing on any other status.
    return ExitOk;
}

/// source: where the parameters come from ("section S of FILE", "project FILE").
void printParameters(CliContext& ctx, const QString& chipName, const EncoderModel* model,
                     const EncoderParams& params, const QString& source)
{
    // keygenType, baud rate and trip point are shown as their list texts through optionText, so an
    // out-of-range stored index is printed as such rather than failing.
    const QStringList methods = keygenTypeOptions();
    const std::array<std::pair<EncoderField, QString>, 10> rows{{
        {EncoderField::ManuCode, params.manuCode},
        {EncoderField::KeygenType, optionText(methods, params.keygenType)},
        {EncoderField::Seed, params.seed},
        {EncoderField::Serial, params.serial},
        {EncoderField::BaudRate, QStringLiteral("%1 (index %2)")
                                     .arg(optionText(baudRateOptions(chipName), params.baudRate))
                                     .arg(params.baudRate)},
        {EncoderField::TripPoint, QStringLiteral("%1 (index %2)")
                                      .arg(optionText(tripPointOptions(chipName), params.tripPoint))
                                      .arg(params.tripPoint)},
        {EncoderField::Sync, params.sync},
        {EncoderField::AutoShutdown, onOff(params.autoShutdown)},
        {EncoderField::MinFourTx, onOff(params.minFourTx)},
        {EncoderField::AutoIncrease, onOff(params.autoIncrease)},
    }};
    // Names and values come from the catalogue and the settings file: nothing in them may steer
    // the terminal.
    const QString name = terminalText(chipName);
    // source carries a file path, so it is passed through terminalText like the names.
    ctx.out << name << ": " << terminalText(source) << '\n';
    for (const auto& [field, text] : rows) {
        // Label and colon padded to 29 columns. The longest, "Minimum Four Transmissions:", is 27
        // characters, so every value starts in the same column.
        ctx.out << "  " << (fieldLabel(field) + QLatin1Char(':')).leftJustified(29) << terminalText(text);
        // Fields the model ignores are still printed, with a note, since the settings keep them.
        if (!fieldUsed(model, field))
            ctx.out << "  (not used by " << name << ')';
        ctx.out << '\n';
    }
    if (!model)
        ctx.out << "  " << name << " is no encoder model this program knows: its image is all zero\n";
    ctx.out.flush();
}

/// What word w of the image holds, in words, for the table of --show.
QString wordMeaning(const EncoderModel* model, const EncoderParams& params, const EncoderImage& image, int w)
{
    // A null model gives a fixed text for every word, matching the all-zero image printImage shows
    // for it.
    if (!model)
        return QStringLiteral("unknown model, 0");
    const QStringList bauds = baudRateOptions(QLatin1String(model->name));
    const QStringList trips = tripPointOptions(QLatin1String(model->name));
    // w runs from 0 below kEncoderWords in printImage, and the model's layout names what that word
    // holds.
    switch (encoderWordLayout(model->layout)[std::size_t(w)]) {
    case EncoderWord::NotUsed:
        return QStringLiteral("not used, 0");
    case EncoderWord::Reserved:
        return QStringLiteral("reserved, 0");
    case EncoderWord::CryptKey0:
        return QStringLiteral("crypt key bits 0-15");
    case EncoderWord::CryptKey1:
        return QStringLiteral("crypt key bits 16-31");
    case EncoderWord::CryptKey2:
        return QStringLiteral("crypt key bits 32-47");
    case EncoderWord::CryptKey3:
        return QStringLiteral("crypt key bits 48-63");
    case EncoderWord::Sync:
        return QStringLiteral("synchronisation counter");
    case EncoderWord::SerialLow:
        return QStringLiteral("serial bits 0-15");
    case EncoderWord::SerialHigh:
        return QStringLiteral("serial bits 16-31");
    case EncoderWord::SerialHighAutoShutdown:
        return QStringLiteral("serial bits 16-30; bit 15 auto shutdown %1").arg(onOff(params.autoShutdown));
    case EncoderWord::SeedLow:
        return QStringLiteral("seed bits 0-15");
    case EncoderWord::SeedHigh:
        return QStringLiteral("seed bits 16-31");
    case EncoderWord::Discrimination:
        return QStringLiteral("discrimination value (serial bits 0-11)");
    case EncoderWord::ConfigurationA: {
        // The word is read little-endian: bytes 34 12 at 2w and 2w+1 give 0x1234. "<<" binds
        // tighter than "|", so only the high byte is shifted.
        const unsigned word = image[std::size_t(2 * w)] | image[std::size_t(2 * w + 1)] << 8;
        // Only the bits under kConfigurationADiscriminationMask are shown, as at least three
        // upper-case hex digits.
        return QStringLiteral("configuration: discrimination 0x%1, trip point %2, baud rate %3")
            .arg(QStringLiteral("%1")
                     .arg(word & kConfigurationADiscriminationMask, 3, 16, QLatin1Char('0'))
                     .toUpper(),
                 optionText(trips, params.tripPoint), optionText(bauds, params.baudRate));
    }
    case EncoderWord::ConfigurationB:
        return QStringLiteral("configuration: trip point %1, baud rate %2, minimum four transmissions %3")
            .arg(optionText(trips, params.tripPoint), optionText(bauds, params.baudRate),
                 onOff(params.minFourTx));
    }
    return {};
}

void printImage(CliContext& ctx, const QString& chipName, const EncoderModel* model,
                const EncoderParams& params)
{
    KeyGenerator keys;
    // The key is read from keys after this call, so it is the one generated while building this
    // image.
    const EncoderImage image = buildEncoderImage(chipName, params, keys);
    const CryptKey& key = keys.lastKey();

    QString keyText;
    // The key's bytes are printed from its last byte to its first, each as two upper-case hex
    // digits.
    for (auto it = key.rbegin(); it != key.rend(); ++it)
        keyText += QStringLiteral("%1").arg(*it, 2, 16, QLatin1Char('0')).toUpper();
    QStringList bytes;
    for (std::uint8_t b : image)
        bytes.append(QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper());

    ctx.out << "key: " << keyText << '\n' << "image: " << bytes.join(QLatin1Char(' ')) << '\n';
    ctx.out << "word  bytes  value   meaning\n";
    // One row for each word: its byte range ("0-1", "2-3", ...), its little-endian value and its
    // meaning.
    for (int w = 0; w < int(kEncoderWords); ++w) {
        const std::size_t lo = std::size_t(2 * w);
        const QString range = QStringLiteral("%1-%2").arg(lo).arg(lo + 1);
        ctx.out << QStringLiteral("%1").arg(w, 4) << "  " << range.leftJustified(5) << "  0x"
                << hex4(image[lo] | image[lo + 1] << 8) << "  " << wordMeaning(model, params, image, w)
                << '\n';
    }
    ctx.out.flush();
}

/// Between parts on a terminal: false when the operator stops the run (q, or the end of input).
bool waitForNextPart(CliContext& ctx)
{
    // The prompt goes to standard error, so standard output carries only the part lines. Qt::endl
    // flushes it before the wait.
    ctx.err << "Insert the next part and press Enter (q to stop)" << Qt::endl;
    // Ctrl+C while the operator decides ends the run as cancelled, like any other wait.
    if (InterruptGuard::waitFor(STDIN_FILENO, POLLIN, -1) == InterruptGuard::Wait::Interrupted)
        return false;
    std::string answer;
    // End of input, such as Ctrl+D, stops the run like q.
    if (!std::getline(std::cin, answer))
        return false;
    // Only "q" or "Q", spaces trimmed, stops the run; any other answer, an empty line included,
    // continues.
    return QString::fromStdString(answer).trimmed().compare(QLatin1String("q"), Qt::CaseInsensitive) != 0;
}

/// Programs count parts in a row, the serial advancing through EncoderProduction.
int programParts(ProgrammerSession& session, const QString& chipName, const EncoderParams& params,
                 const SettingsStore& store, int count)
{
    CliContext& ctx = session.ctx;
    EncoderProduction production(session.engine(), session.buffer, store, chipName, params);
    production.rebuildImage();
    // One part needs no warning; several parts with the same serial get one note before the first.
    if (count > 1 && !params.autoIncrease) {
        ctx.err << "kq3857v-cli: note: SN Increase Automatically is off, so every part gets serial "
                << terminalText(params.serial) << Qt::endl;
    }

    // Prompts only when standard input is a terminal; otherwise the count parts run back to back.
    const bool interactive = ::isatty(STDIN_FILENO) == 1;
    for (int part = 1; part <= count; ++part) {
        // The first part starts without a prompt.
        if (part > 1 && interactive && !waitForNextPart(ctx)) {
            // A signal during the wait ends the run as cancelled. q or end of input ends it with
            // status 0: stopping after part 3 of 10 prints "stopped after 3 of 10 parts".
            if (InterruptGuard::signal() != 0)
                return session.interrupted(0);
            ctx.err << "kq3857v-cli: stopped after " << part - 1 << " of " << count << " parts" << Qt::endl;
            return ExitOk;
        }
        // The part's serial is reserved in the settings as the write starts (another program may
        // have taken the one shown before), and the line names the serial the part got.
        const std::optional<StatusCode> code = session.execute(&OperationEngine::write);
        // No code means the write never ran.
        if (!code)
            return ctx.fail(QStringLiteral("the programmer is busy or not connected"), ExitNotConnected);
        // The cancelled bit is checked before the part line, so a cancelled part prints no line.
        if (*code & bits(OperationResult::Cancelled))
            return session.interrupted(*code);
        // Printed for a failed part too, so its serial and status text are shown before its exit
        // status ends the run.
        ctx.out << "part " << part << '/' << count << "  serial " << terminalText(production.partSerial())
                << "  " << session.engine().lastStatusText() << Qt::endl;
        if (const int status = exitStatusFor(*code); status != ExitOk)
            return status;
    }
    return ExitOk;
}

} // namespace

int runEncoder(CliContext& ctx)
{
    // positional[0] is the word "encoder" itself, so any further word is refused.
    if (ctx.line.positional.size() != 1)
        return ctx.usageError(QStringLiteral("encoder takes no arguments"));
    const bool show = ctx.line.has(QStringLiteral("show"));
    const bool write = ctx.line.has(QStringLiteral("write"));
    int count = 1;
    // --count is checked before the programmer session starts, and only alongside --write.
    if (ctx.line.has(QStringLiteral("count"))) {
        if (!write)
            return ctx.usageError(QStringLiteral("--count needs --write"));
        bool ok = false;
        count = ctx.line.value(QStringLiteral("count")).toInt(&ok, 10);
        // "--count 5x" fails the conversion, and values outside 1 to kMaxCount are refused.
        if (!ok || count < 1 || count > kMaxCount)
            return ctx.usageError(
                QStringLiteral("--count takes a number of parts from 1 to %1").arg(kMaxCount));
    }

    ProgrammerSession session(ctx);
    // session.chip is read only after prepare has succeeded.
    if (int s = session.prepare(true); s != ExitOk)
        return s;
    const ChipRecord& chip = *session.chip;
    if (chip.family() != ChipFamily::HoppingCode) {
        return ctx.usageError(QStringLiteral("%1 is of type \"%2\"; the encoder command needs a chip of type "
                                             "\"HOPPING CODE\"")
                                  .arg(chip.chipName, chip.typeName));
    }
    const QString chipName = chip.chipName;
    // Null for a hopping-code chip that is no known model; the functions above treat that as a
    // model that uses every field.
    const EncoderModel* model = findEncoderModel(chipName);

    // With a project, nothing is read from or stored into Setting.ini.
    if (session.project) {
        // The project holds the parameters; its parts are programmed by produce, each serial
        // from the store, never from Setting.ini's counter that another station cannot see.
        if (!session.project->encoder)
            return ctx.usageError(
                QStringLiteral("the project '%1' holds no encoder parameters").arg(session.projectPath));
        // The same ten setting options as the settings path. --show is still allowed, and --write
        // is refused just below.
        for (const char* option : {"manu-code", "keygen", "seed", "serial", "sync", "baud", "trip",
                                   "auto-shutdown", "min-four-tx", "auto-increase"}) {
            if (ctx.line.has(QLatin1String(option)))
                return ctx.usageError(QStringLiteral("--%1: the project holds the encoder's parameters")
                                          .arg(QLatin1String(option)));
        }
        if (write)
            return ctx.usageError(
                QStringLiteral("a project's encoder parts are programmed by produce, their "
                               "serials from the store: kq3857v-cli --project FILE produce"));
        const EncoderParams& params = *session.project->encoder;
        if (show)
            printImage(ctx, chipName, model, params);
        else
            printParameters(ctx, chipName, model, params, QStringLiteral("project ") + session.projectPath);
        return ExitOk;
    }

    const SettingsStore store = settingsStore();
    const QString section = encoderSection(chipName);
    EncoderParams params = loadEncoderParams(store, section);
    std::vector<EncoderField> changed;
    // applyOptions checks every option before returning ExitOk, so a refusal here leaves the
    // settings file unchanged.
    if (int s = applyOptions(ctx, chipName, model, params, changed); s != ExitOk)
        return s;
    // Each changed field is written on its own. The first one that cannot be written ends the
    // command with ExitFailed.
    for (EncoderField field : changed) {
        if (!storeEncoderField(store, section, params, field))
            return ctx.fail(QStringLiteral("cannot write the settings file '%1'").arg(store.filePath()),
                            ExitFailed);
    }

    // Printed after storing, so the list shows the values just given.
    if (!show && !write) {
        printParameters(ctx, chipName, model, params,
                        QStringLiteral("section %1 of %2").arg(section, store.filePath()));
        return ExitOk;
    }
    // With both --show and --write, the image is printed first, then the parts are programmed.
    if (show)
        printImage(ctx, chipName, model, params);
    if (!write)
        return ExitOk;

    // The programmer link is opened only when --write asks for programming.
    if (int s = session.openLink(); s != ExitOk)
        return s;
    if (int s = session.connect(); s != ExitOk)
        return s;
    return programParts(session, chipName, params, store, count);
}

} // namespace kq::cli
