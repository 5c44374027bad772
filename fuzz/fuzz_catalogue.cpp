// device.dat: loadFromBytes on any bytes, then every query on what was loaded.

#include "FuzzSupport.h"

#include "catalogue/ChipCatalogue.h"

#include <QSet>

#include <cstring>
#include <vector>

using namespace kq;
using kq::fuzz::require;

namespace {

bool sameNumbers(const ChipRecord& a, const ChipRecord& b)
{
    return a.capacity == b.capacity && a.pageSize == b.pageSize && a.paramWord == b.paramWord &&
           a.paramDword == b.paramDword && a.otpAddress == b.otpAddress && a.otpSize == b.otpSize &&
           a.manufacturerId == b.manufacturerId && a.deviceId == b.deviceId && a.paramBytes == b.paramBytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = fuzz::rawBytes(data, size);
    ChipCatalogue catalogue;
    catalogue.loadFromBytes(bytes);
    // A trailing partial record is dropped, never padded; a whole record is taken exactly when its
    // numbers pass recordProblem, in file order, and every one skipped has a warning.
    const std::size_t whole = size / ChipCatalogue::kRecordSize;
    std::vector<const char*> recordBytes;
    for (std::size_t i = 0; i < whole; ++i) {
        const char* at = bytes.constData() + i * ChipCatalogue::kRecordSize;
        if (ChipCatalogue::recordProblem(ChipCatalogue::decodeRecord(at)).isEmpty())
            recordBytes.push_back(at);
    }
    require(catalogue.count() == recordBytes.size(), "record count differs from whole usable records");
    require(std::size_t(catalogue.warnings().size()) ==
                whole - recordBytes.size() + (size % ChipCatalogue::kRecordSize != 0),
            "a skipped record has no warning");

    const QStringList types = catalogue.distinctTypes();
    require(QSet<QString>(types.begin(), types.end()).size() == types.size(), "distinctTypes repeats a type");
    for (std::size_t i = 0; i < catalogue.count(); ++i) {
        const ChipRecord& r = catalogue.at(i);
        require(r.typeName.size() <= 16 && r.manufacturer.size() <= 32 && r.chipName.size() <= 32,
                "a text runs past its field");
        require(types.contains(r.typeName), "a type is missing from distinctTypes");
        require(catalogue.manufacturersOf(r.typeName).contains(r.manufacturer), "manufacturersOf misses one");
        require(catalogue.namesOf(r.typeName, r.manufacturer).contains(r.chipName), "namesOf misses one");

        const ChipRecord* first = catalogue.findChip(r.typeName, r.manufacturer, r.chipName);
        require(first && first <= &r && first->chipName == r.chipName, "findChip misses a record");
        bool listed = false;
        for (const ChipRecord* byName : catalogue.findByName(r.chipName))
            listed |= byName == &r;
        require(listed, "findByName misses a record");
        if (r.manufacturerId != 0 && r.manufacturerId <= 0xFF && r.deviceId <= 0xFFFF) {
            const ChipRecord* byId = catalogue.findById(
                std::uint8_t(r.manufacturerId), std::uint8_t(r.deviceId >> 8), std::uint8_t(r.deviceId));
            require(byId && byId <= &r, "findById misses a detectable record");
        }

        // Numbers and parameter bytes survive an encode; texts are cut to leave room for the
        // terminator, and nothing else changes.
        const QByteArray encoded = ChipCatalogue::encodeRecord(r);
        require(encoded.size() == qsizetype(ChipCatalogue::kRecordSize), "encoded record has the wrong size");
        const ChipRecord again = ChipCatalogue::decodeRecord(encoded.constData());
        require(sameNumbers(r, again), "an encoded record changed its numbers");
        require(r.typeName.startsWith(again.typeName) && r.chipName.startsWith(again.chipName) &&
                    r.manufacturer.startsWith(again.manufacturer),
                "an encoded record changed its texts");
        // Which file record it came from: records are taken in file order, skipped ones left out.
        require(std::memcmp(encoded.constData() + 160, recordBytes[i] + 160, 48) == 0,
                "an encoded record differs from the file in its numbers");
    }
    return 0;
}
