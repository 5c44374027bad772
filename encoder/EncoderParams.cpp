/*
 * Maps EncoderParams to and from one settings section, one key per field: encoderKey names the
 * key, encoderValueText gives the stored text, and loadEncoderParams reads all ten keys back into
 * a struct. Hex texts are kept as typed, indexes are written with QString::number and read back
 * leniently with leadingInt, and switches are "TRUE" or "FALSE". storeEncoderField writes a single
 * field, so one change on the page touches one key. An empty section makes loading return the
 * initial values and storing return false without touching the store.
 */
#include "encoder/EncoderParams.h"

#include "settings/SettingsStore.h"

#include <array>
#include <climits>

namespace kq {
namespace {

const QString kTrue = QStringLiteral("TRUE");
const QString kFalse = QStringLiteral("FALSE");

// Each field once; loadEncoderParams reads the keys in this order.
constexpr std::array kAllFields{
    EncoderField::ManuCode,   EncoderField::Seed,         EncoderField::Serial,       EncoderField::Sync,
    EncoderField::KeygenType, EncoderField::AutoIncrease, EncoderField::AutoShutdown, EncoderField::BaudRate,
    EncoderField::TripPoint,  EncoderField::MinFourTx,
};

// Index values come from "%d", but a hand-edited file may hold anything; read them the lenient
// way a C runtime's atoi does so that "2 " or "3abc" still mean 2 and 3.
int leadingInt(const QString& text)
{
    qsizetype i = 0;
    // Leading whitespace is skipped; an empty text or one like "abc" reads no digits and gives 0.
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        value = value * 10 + (text.at(i).unicode() - u'0');
        // Capping at INT_MAX + 1 stops the sum from overflowing on long digit runs and still lets
        // a negative text reach INT_MIN exactly after negation: "-99999999999" gives -2147483648.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    // A positive value at the cap is lowered to INT_MAX, so "99999999999" gives 2147483647.
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

} // namespace

QString encoderSection(const QString& chipName)
{
    return QStringLiteral("HOPPING_CODE_") + chipName;
}

QString encoderKey(EncoderField field)
{
    switch (field) {
    case EncoderField::ManuCode:
        return QStringLiteral("MFC_CODE");
    case EncoderField::Seed:
        return QStringLiteral("SEED");
    case EncoderField::Serial:
        return QStringLiteral("SERIAL_NUM");
    case EncoderField::Sync:
        return QStringLiteral("SYNC");
    case EncoderField::KeygenType:
        return QStringLiteral("KEYGEN_TYPE");
    case EncoderField::AutoIncrease:
        return QStringLiteral("AUTO_INCREASE");
    case EncoderField::AutoShutdown:
        return QStringLiteral("AUTO_SHUTDOWN");
    case EncoderField::BaudRate:
        return QStringLiteral("BAUDRATE");
    case EncoderField::TripPoint:
        return QStringLiteral("TRIP_POINT");
    case EncoderField::MinFourTx:
        return QStringLiteral("MTX4");
    }
    // Only a value outside the enumerators gets here; it has an empty key.
    return {};
}

QString encoderValueText(const EncoderParams& params, EncoderField field)
{
    switch (field) {
    case EncoderField::ManuCode:
        return params.manuCode;
    case EncoderField::Seed:
        return params.seed;
    case EncoderField::Serial:
        return params.serial;
    case EncoderField::Sync:
        return params.sync;
    case EncoderField::KeygenType:
        // Stored as decimal text, e.g. keygen type 2 is written "2" and read back by leadingInt.
        return QString::number(params.keygenType);
    case EncoderField::AutoIncrease:
        return params.autoIncrease ? kTrue : kFalse;
    case EncoderField::AutoShutdown:
        return params.autoShutdown ? kTrue : kFalse;
    case EncoderField::BaudRate:
        return QString::number(params.baudRate);
    case EncoderField::TripPoint:
        return QString::number(params.tripPoint);
    case EncoderField::MinFourTx:
        return params.minFourTx ? kTrue : kFalse;
    }
    return {};
}

bool fieldRebuildsImage(EncoderField field)
{
    // Only the serial-advance switch stays out of the image; a change of any other field needs a
    // rebuild.
    return field != EncoderField::AutoIncrease;
}

EncoderParams loadEncoderParams(const SettingsStore& store, const QString& section)
{
    EncoderParams params;
    if (section.isEmpty())
        return params;
    // Each key defaults to the text the initial value would be stored as, so a missing key and a
    // fresh page agree.
    const EncoderParams initial;
    for (EncoderField field : kAllFields) {
        // The default passed to read is used for a missing key, e.g. a missing SYNC key gives
        // "0000".
        const QString v = store.read(section, encoderKey(field), encoderValueText(initial, field));
        switch (field) {
        case EncoderField::ManuCode:
            params.manuCode = v;
            break;
        case EncoderField::Seed:
            params.seed = v;
            break;
        case EncoderField::Serial:
            params.serial = v;
            break;
        case EncoderField::Sync:
            params.sync = v;
            break;
        case EncoderField::KeygenType:
            // "3abc" gives 3; the value is not range-checked here, so whatever number the file
            // holds is kept.
            params.keygenType = leadingInt(v);
            break;
        case EncoderField::AutoIncrease:
            // Any text other than exactly "TRUE", such as "true" or "1", reads as off.
            params.autoIncrease = v == kTrue;
            break;
        case EncoderField::AutoShutdown:
            params.autoShutdown = v == kTrue;
            break;
        case EncoderField::BaudRate:
            params.baudRate = leadingInt(v);
            break;
        case EncoderField::TripPoint:
            params.tripPoint = leadingInt(v);
            break;
        case EncoderField::MinFourTx:
            params.minFourTx = v == kTrue;
            break;
        }
    }
    return params;
}

bool storeEncoderField(const SettingsStore& store, const QString& section, const EncoderParams& params,
                       EncoderField field)
{
    if (section.isEmpty())
        return false;
    // The result is what store.write reports, so a failed write surfaces as false.
    return store.write(section, encoderKey(field), encoderValueText(params, field));
}

} // namespace kq
