/*
 * Holds the fixed table of the five encoder models and answers questions about them: lookup by
 * exact chip name, which page fields a model offers, and its option texts. Each model's baud-rate
 * and trip-point lists are spans into static arrays of string literals, so the pointer
 * findEncoderModel returns and the spans inside it stay valid for the whole program. The option
 * lookups go through findEncoderModel and turn the Latin-1 literals into QStringLists, giving an
 * empty list for an unknown name.
 */
#include "encoder/EncoderModel.h"

#include <array>

namespace kq {
namespace {

// Both option lists repeat an entry on purpose: the chips give two codes the same speed or
// voltage, and each index sets its own configuration bits.
constexpr std::array<const char*, 4> kBaudRatesA{"400us", "200us", "100us", "100us"};
// The HCS301 and HCS300 take the A lists; the HCS201, HCS200 and HCS101 take the B lists. The
// index chosen from a list is what EncoderParams keeps as baudRate or tripPoint.
constexpr std::array<const char*, 2> kTripPointsA{"Low", "High"};
constexpr std::array<const char*, 2> kBaudRatesB{"400us", "200us"};
constexpr std::array<const char*, 4> kTripPointsB{"4.4V", "4.4V", "9.0V", "6.75V"};

// Positioned by KeygenType value, Simple at 0 through Secure Decrypt at 3, so the list's current
// index is stored directly as the keygen type.
constexpr std::array<const char*, 4> kKeygenTypes{"Simple", "Normal", "Secure XOR", "Secure Decrypt"};

// name, layout, manu code, keygen type, seed, auto shutdown, minimum four transmissions, options
constexpr std::array<EncoderModel, 5> kModels{{
    {"HCS301", EncoderLayout::Hcs300, true, true, true, true, false, kBaudRatesA, kTripPointsA},
    {"HCS300", EncoderLayout::Hcs300, true, true, true, true, false, kBaudRatesA, kTripPointsA},
    {"HCS201", EncoderLayout::Hcs200, true, true, true, false, true, kBaudRatesB, kTripPointsB},
    {"HCS200", EncoderLayout::Hcs200, true, true, true, false, true, kBaudRatesB, kTripPointsB},
    {"HCS101", EncoderLayout::Hcs101, false, false, false, false, true, kBaudRatesB, kTripPointsB},
}};

QStringList toStringList(std::span<const char* const> texts)
{
    QStringList list;
    for (const char* text : texts)
        list.append(QString::fromLatin1(text));
    return list;
}

} // namespace

std::span<const EncoderModel> encoderModels()
{
    return kModels;
}

const EncoderModel* findEncoderModel(const QString& chipName)
{
    for (const EncoderModel& model : kModels) {
        // The comparison is exact and case-sensitive, so "hcs301" finds no model and the caller
        // gets nullptr.
        if (chipName == QLatin1String(model.name))
            return &model;
    }
    return nullptr;
}

bool encoderFieldEnabled(const EncoderModel& model, EncoderField field)
{
    switch (field) {
    case EncoderField::ManuCode:
        return model.usesManuCode;
    case EncoderField::KeygenType:
        return model.usesKeygenType;
    case EncoderField::Seed:
        return model.usesSeed;
    case EncoderField::AutoShutdown:
        return model.usesAutoShutdown;
    case EncoderField::MinFourTx:
        return model.usesMinFourTx;
    case EncoderField::Serial:
    case EncoderField::Sync:
    case EncoderField::BaudRate:
    case EncoderField::TripPoint:
    case EncoderField::AutoIncrease:
        return true;
    }
    // Reached only for a value outside the enumerators, such as a cast integer; such a field
    // counts as offered.
    return true;
}

QStringList baudRateOptions(const QString& chipName)
{
    const EncoderModel* model = findEncoderModel(chipName);
    return model ? toStringList(model->baudRates) : QStringList();
}

QStringList tripPointOptions(const QString& chipName)
{
    const EncoderModel* model = findEncoderModel(chipName);
    return model ? toStringList(model->tripPoints) : QStringList();
}

QStringList keygenTypeOptions()
{
    return toStringList(kKeygenTypes);
}

} // namespace kq
