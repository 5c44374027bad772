#pragma once

#include "encoder/EncoderParams.h"

#include <QString>
#include <QStringList>

#include <span>

namespace kq {

/// How a model lays out its 24-byte configuration image.
enum class EncoderLayout
{
    Hcs300, ///< key, seed, auto-shutdown bit in word 7, configuration word A
    Hcs200, ///< key, seed, discrimination value in word 10, configuration word B
    Hcs101, ///< no key and no seed, configuration word B
};

/// One encoder model the image builder knows, with the fields its page offers and its options.
struct EncoderModel
{
    const char* name; ///< chip name, compared exactly
    EncoderLayout layout;
    bool usesManuCode;
    bool usesKeygenType;
    bool usesSeed;
    bool usesAutoShutdown;
    bool usesMinFourTx;
    std::span<const char* const> baudRates;  ///< "Baud rate:" options, by index
    std::span<const char* const> tripPoints; ///< "Trip Point:" options, by index
};

/// Every known model: HCS301, HCS300, HCS201, HCS200, HCS101.
std::span<const EncoderModel> encoderModels();

/// The model of that exact (case-sensitive) chip name, or nullptr.
const EncoderModel* findEncoderModel(const QString& chipName);

/// Whether the model's page offers the field. Serial, SYNC, baud rate, trip point and the serial
/// advance switch are offered by every model.
bool encoderFieldEnabled(const EncoderModel& model, EncoderField field);

/// The model's "Baud rate:" options; empty for a name that is no known model.
QStringList baudRateOptions(const QString& chipName);

/// The model's "Trip Point:" options; empty for a name that is no known model.
QStringList tripPointOptions(const QString& chipName);

/// The "Keygen Type:" options, positioned by KeygenType value.
QStringList keygenTypeOptions();

} // namespace kq
