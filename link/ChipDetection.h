#pragma once

#include "catalogue/ChipRecord.h"

#include <QMetaType>

#include <array>
#include <cstdint>
#include <vector>

namespace kq {

class ChipCatalogue;
class CQDDevice;

/// What reading a chip's identification bytes came to.
struct ChipDetectionResult
{
    enum class Outcome
    {
        ReadFailed,   ///< the ID exchange failed: nothing is shown
        Matched,      ///< candidates holds every catalogue record with these IDs
        Unrecognized, ///< no catalogue record has these IDs
    };
    Outcome outcome = Outcome::ReadFailed;
    std::array<std::uint8_t, 3> id{};
    /// Every catalogue record with these IDs, in catalogue order: the chips the socket may hold,
    /// since several chips answer the same ID. Empty unless Matched.
    std::vector<const ChipRecord*> candidates;
    /// The first candidate, the default where one chip must be taken; nullptr unless Matched.
    const ChipRecord* chip = nullptr;
};

/// Identifies the SPI flash chip in the programmer's socket by its ID bytes. Whether the
/// programmer is connected is the caller's check; the message for an unrecognised chip and
/// selecting the matched one are the front end's.
class ChipDetection
{
public:
    /// Reads the ID bytes and looks them up. Blocks for the exchange: call it from a worker.
    static ChipDetectionResult detectChip(CQDDevice& device, const ChipCatalogue& catalogue);
};

} // namespace kq

Q_DECLARE_METATYPE(kq::ChipDetectionResult)
