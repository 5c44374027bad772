#pragma once

#include <QString>

namespace kq {

class SettingsStore;

/// The parameters of one rolling-code encoder as the user edits them. The four numbers are kept as
/// the hexadecimal texts typed, so the settings file and the page always show the same thing.
struct EncoderParams
{
    QString manuCode = QStringLiteral("0000000000000000"); ///< up to 16 hex digits
    QString seed = QStringLiteral("00000000");             ///< up to 8 hex digits
    QString serial = QStringLiteral("00000000");           ///< up to 8 hex digits
    QString sync = QStringLiteral("0000");                 ///< up to 4 hex digits
    int keygenType = 0; ///< a KeygenType value; other values come only from edited settings
    int baudRate = 0;   ///< index into the model's baud-rate options
    int tripPoint = 0;  ///< index into the model's trip-point options
    bool autoShutdown = false;
    bool minFourTx = false;
    bool autoIncrease = false; ///< advance the serial after each programmed part; not in the image

    bool operator==(const EncoderParams&) const = default;
};

/// One field of EncoderParams, for storing a single change and for the per-model enabling rules.
enum class EncoderField
{
    ManuCode,
    Seed,
    Serial,
    Sync,
    KeygenType,
    AutoIncrease,
    AutoShutdown,
    BaudRate,
    TripPoint,
    MinFourTx,
};

/// Settings section of a model's parameters: "HOPPING_CODE_" + chip name.
QString encoderSection(const QString& chipName);

/// The settings key of a field ("MFC_CODE", "SEED", ...).
QString encoderKey(EncoderField field);

/// The text a field is stored as: texts as they stand, indexes as "%d", switches "TRUE"/"FALSE".
QString encoderValueText(const EncoderParams& params, EncoderField field);

/// Whether a change of the field changes the encoder image ("SN Increase Automatically" does not).
bool fieldRebuildsImage(EncoderField field);

/// Reads the ten keys of a section, each missing key taking the initial value of EncoderParams.
/// Switches are on only for exactly "TRUE"; indexes are read like C's atoi (optional sign, then
/// leading decimal digits, no digits gives 0, saturated to the int range). An empty section reads
/// nothing and gives the initial values.
EncoderParams loadEncoderParams(const SettingsStore& store, const QString& section);

/// Writes one field of params to section. Returns false when the section is empty (no model is
/// loaded yet, so there is nowhere to keep the value) or the file could not be written.
bool storeEncoderField(const SettingsStore& store, const QString& section, const EncoderParams& params,
                       EncoderField field);

} // namespace kq
