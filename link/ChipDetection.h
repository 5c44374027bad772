#pragma once

#include "catalogue/ChipRecord.h"

#include <QString>

#include <array>
#include <cstdint>

namespace kq {

class ChipCatalogue;
class CQDDevice;

/// What reading a chip's identification bytes came to.
struct ChipDetectionResult
{
    enum class Outcome
    {
        ReadFailed,   ///< the ID exchange failed: nothing is shown
        Matched,      ///< chip is the first catalogue record with these IDs
        Unrecognized, ///< message and caption are what the message box shows
    };
    Outcome outcome = Outcome::ReadFailed;
    std::array<std::uint8_t, 3> id{};
    const ChipRecord* chip = nullptr;
    QString message;
    QString caption;
};

/// Identifies the SPI flash chip in the programmer's socket by its ID bytes. Whether the
/// programmer is connected is the caller's check; selecting the matched chip is the window's.
class ChipDetection
{
public:
    /// Key of the message box caption for an unrecognized chip.
    static constexpr const char* kCaptionKey = "IDS_FAIL";

    /// Reads the ID bytes and looks them up; texts come from the device's language.
    static ChipDetectionResult detectChip(CQDDevice& device, const ChipCatalogue& catalogue);

    /// The message for ID bytes that match no record: the IDs are left out when the first byte is
    /// 0xFF, which is what an empty socket answers.
    static QString unrecognizedMessage(const CQDDevice& device, std::uint8_t id0, std::uint8_t id1, std::uint8_t id2);
};

} // namespace kq
