#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace kq {

class CMultiLanguage;

/// Whether a chip name matches a search filter with the wildcards '*' and '?', ignoring case.
/// The filter need only match the beginning of the name; a star finds the first position where
/// the literal run after it fits, and a later mismatch never goes back to an earlier star.
bool matchChipName(const QString& filter, const QString& name);

/// A capacity for lists: "%uB" below 1 KiB, "%uMB" above 1 MiB - 1, otherwise "%uKB" (truncated).
QString formatCapacityShort(std::uint32_t bytes);

/// A size for the chip information: KB or MB only for exact multiples, so 1536 reads 1536B.
QString formatSize(std::uint32_t bytes);

/// The capacity text of the chip information, "128KB+256B" when the OTP area is included.
QString formatCapacityWithOtp(std::uint32_t capacity, std::uint32_t otpSize, bool includeOtp);

/// The message for ID bytes that match no catalogue record: the IDs are left out when the first
/// byte is 0xFF, which is what an empty socket answers.
QString unrecognizedChipMessage(const std::array<std::uint8_t, 3>& id, const CMultiLanguage* texts);

} // namespace kq
