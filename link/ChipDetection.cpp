/*
 * Reads the three ID bytes from the programmer and returns every catalogue record carrying them,
 * with the first as the default chip.
 */
#include "link/ChipDetection.h"

#include "catalogue/ChipCatalogue.h"
#include "link/CQDDevice.h"

namespace kq {

ChipDetectionResult ChipDetection::detectChip(CQDDevice& device, const ChipCatalogue& catalogue)
{
    ChipDetectionResult result;
    // A failed ID read leaves outcome ReadFailed.
    if (!device.readChipId(result.id.data()))
        return result;
    result.candidates = catalogue.findAllById(result.id[0], result.id[1], result.id[2]);
    result.chip = result.candidates.empty() ? nullptr : result.candidates.front();
    result.outcome =
        result.chip ? ChipDetectionResult::Outcome::Matched : ChipDetectionResult::Outcome::Unrecognized;
    return result;
}

} // namespace kq
