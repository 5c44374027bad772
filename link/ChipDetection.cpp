#include "link/ChipDetection.h"

#include "catalogue/ChipCatalogue.h"
#include "link/CQDDevice.h"
#include "link/LinkTexts.h"

namespace kq {

ChipDetectionResult ChipDetection::detectChip(CQDDevice& device, const ChipCatalogue& catalogue)
{
    ChipDetectionResult result;
    if (!device.readChipId(result.id.data()))
        return result;
    result.chip = catalogue.findById(result.id[0], result.id[1], result.id[2]);
    if (result.chip) {
        result.outcome = ChipDetectionResult::Outcome::Matched;
        return result;
    }
    result.outcome = ChipDetectionResult::Outcome::Unrecognized;
    result.message = unrecognizedMessage(device, result.id[0], result.id[1], result.id[2]);
    result.caption = device.text(kCaptionKey);
    return result;
}

QString ChipDetection::unrecognizedMessage(const CQDDevice& device, std::uint8_t id0, std::uint8_t id1,
                                           std::uint8_t id2)
{
    QString message = device.text("IDS_UNRECOGNIZED_ID");
    if (id0 == 0xFF)
        return message;
    message += QLatin1String("\r\n\r\n") + device.text("IDS_ID_INFO");
    // The whole text is the pattern: a translation may place the numbers in its first part too.
    return formatNumbers(message, {std::uint32_t(id0), std::uint32_t(id1) << 8 | id2});
}

} // namespace kq
