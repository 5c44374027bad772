// Encoder parameters read from Setting.ini: the store's reading of the fuzzed bytes gives the
// parameters the page must have; for one input in kFileShare, loadEncoderParams from a
// SettingsStore over the same bytes as a real file must give exactly those. They are carried into
// the encoder image the page builds; for one input in kRoundTripShare every field is stored back
// and must read back unchanged.
//
// Input: one selector byte, then the file. The selector picks the model (the five encoders, or a
// name that is none) and how much room the image gets.

#include "FuzzSupport.h"

#include "encoder/EncoderImage.h"
#include "encoder/EncoderModel.h"
#include "encoder/EncoderParams.h"
#include "settings/SettingsStore.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <span>
#include <vector>

using namespace kq;
using kq::fuzz::require;

namespace {

/// The share of inputs read through a real file: the store looks at the file's date and size for
/// each of the ten keys, which costs several times the checks in memory.
constexpr unsigned kFileShare = 16;
/// The share of inputs whose fields are all written back: ten atomic file writes each. A multiple
/// of kFileShare, so that these inputs go through the file too.
constexpr unsigned kRoundTripShare = 128;

constexpr std::array kFields{
    EncoderField::ManuCode,   EncoderField::Seed,         EncoderField::Serial,       EncoderField::Sync,
    EncoderField::KeygenType, EncoderField::AutoIncrease, EncoderField::AutoShutdown, EncoderField::BaudRate,
    EncoderField::TripPoint,  EncoderField::MinFourTx,
};

const std::array<QString, 6>& modelNames()
{
    static const std::array<QString, 6> names{QStringLiteral("HCS301"), QStringLiteral("HCS300"),
                                              QStringLiteral("HCS201"), QStringLiteral("HCS200"),
                                              QStringLiteral("HCS101"), QStringLiteral("HCS999")};
    return names;
}

/// C's strtoll on the text, saturated to int: what "read like atoi" promises.
int atoiOf(const QString& text)
{
    QByteArray ascii(text.size(), '?');
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i).unicode() < 0x80)
            ascii[i] = char(text.at(i).unicode());
    errno = 0;
    const long long v = std::strtoll(ascii.constData(), nullptr, 10);
    return int(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

/// Whether a text is one the image reads as a number: 1 to 16 hex digits.
bool hexNumber(const QString& text)
{
    return !text.isEmpty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](QChar c) {
        return std::isxdigit(c.unicode() < 0x80 ? c.unicode() : 'g');
    });
}

void checkText(const QString& text)
{
    require(text.size() <= kMaxSettingLength, "a parameter text is longer than a setting");
    require(!fuzz::hasLoneSurrogate(text), "a parameter text is invalid UTF-16");
}

void checkHex(const QString& text, int n)
{
    const std::vector<std::uint8_t> bytes = hexTextToBytes(text, n);
    require(bytes.size() == std::size_t(n), "a hex text gives another number of bytes");
    const unsigned long long value = hexNumber(text) ? text.toULongLong(nullptr, 16) : 0;
    for (int i = 0; i < n; ++i)
        require(bytes[std::size_t(i)] == std::uint8_t(value >> (8 * i)),
                "a hex text reads as another number");
}

/// Dates the file well in the past, a second later than the last input's: the store then keeps its
/// first parse for the other nine reads (it keeps none of a file that may still change within its
/// file time), and no two inputs share a date the store could mistake for an unchanged file.
void settle(const QString& path)
{
    static qint64 second = 946684800; // 2000-01-01
    QFile f(path);
    require(f.open(QIODevice::ReadWrite) &&
                f.setFileTime(QDateTime::fromSecsSinceEpoch(++second), QFileDevice::FileModificationTime),
            "cannot date a scratch file");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t selector = data[0];
    const QByteArray file = fuzz::rawBytes(data + 1, size - 1);
    const QString& name = modelNames()[selector % modelNames().size()];
    const QString section = encoderSection(name);

    // What the parameters must be: each field the store's reading of its key in the file's bytes (a
    // missing key the initial value's text), indexes read like C's atoi, switches on only for TRUE.
    const IniDocument doc = SettingsStore::parse(file);
    const EncoderParams initial;
    const auto read = [&](EncoderField f) {
        return SettingsStore::valueIn(doc, section, encoderKey(f), encoderValueText(initial, f));
    };
    EncoderParams expected;
    expected.manuCode = read(EncoderField::ManuCode);
    expected.seed = read(EncoderField::Seed);
    expected.serial = read(EncoderField::Serial);
    expected.sync = read(EncoderField::Sync);
    expected.keygenType = atoiOf(read(EncoderField::KeygenType));
    expected.baudRate = atoiOf(read(EncoderField::BaudRate));
    expected.tripPoint = atoiOf(read(EncoderField::TripPoint));
    expected.autoShutdown = read(EncoderField::AutoShutdown) == QLatin1String("TRUE");
    expected.minFourTx = read(EncoderField::MinFourTx) == QLatin1String("TRUE");
    expected.autoIncrease = read(EncoderField::AutoIncrease) == QLatin1String("TRUE");
    for (const QString* text : {&expected.manuCode, &expected.seed, &expected.serial, &expected.sync})
        checkText(*text);

    // The file itself, through the store, for a share of the inputs.
    const bool throughFile = fuzz::sampled(data, size, kFileShare);
    const QString path = fuzz::scratchFolder() + QLatin1String("/Setting.ini");
    const SettingsStore store(path);
    if (throughFile) {
        fuzz::writeFile(path, file);
        settle(path);
        require(loadEncoderParams(store, section) == expected, "parameters differ from the file's keys");
    }
    const EncoderParams& params = expected;

    // The image: the numbers as the page reads them, the same image every time, and a short area
    // gets only what fits.
    checkHex(params.manuCode, 8);
    checkHex(params.seed, 4);
    checkHex(params.serial, 4);
    checkHex(params.sync, 2);
    const EncoderImage image = buildEncoderImage(name, params);
    require(image == buildEncoderImage(name, params), "one set of parameters builds two images");
    if (!findEncoderModel(name))
        require(image == EncoderImage{}, "a name that is no model has an image");
    std::array<std::uint8_t, 32> area;
    area.fill(0xEE);
    const std::size_t room = (selector >> 3) % (area.size() + 1);
    KeyGenerator keys;
    const std::size_t copied = rebuildEncoderImage(std::span(area.data(), room), name, params, keys);
    require(copied == std::min(room, image.size()) &&
                std::equal(area.begin(), area.begin() + copied, image.begin()) &&
                std::all_of(area.begin() + copied, area.end(), [](std::uint8_t b) { return b == 0xEE; }),
            "an image is copied past its room or otherwise than built");

    if (!throughFile || !fuzz::sampled(data, size, kRoundTripShare))
        return 0;
    for (EncoderField field : kFields)
        require(storeEncoderField(store, section, params, field), "a field cannot be stored");
    require(loadEncoderParams(store, section) == params, "stored parameters read back otherwise");
    return 0;
}
