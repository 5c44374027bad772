#pragma once

#include "files/ImageBuffer.h"

#include <QIODevice>
#include <QString>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace kq {

/// Called between blocks of a long file read or write with the bytes done of the total; returning
/// false cancels the rest. An empty function asks for neither.
using FileProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

/// Intel HEX record types this reader knows.
enum class HexRecordType : std::uint8_t
{
    Data = 0x00,
    EndOfFile = 0x01,
    ExtendedSegmentAddress = 0x02,
    StartSegmentAddress = 0x03,
    ExtendedLinearAddress = 0x04,
    StartLinearAddress = 0x05,
};

/// One Intel HEX line, ":" count(2) address(4) type(2) data(2n) checksum(2), as hex digits.
struct HexRecord
{
    std::uint8_t byteCount = 0;
    std::uint16_t address = 0;
    std::uint8_t recordType = 0;
    std::vector<std::uint8_t> data;
    std::uint8_t checksum = 0;
};

/// Parses one line (trailing spaces, tabs, CR and LF allowed) into a record. On a malformed line
/// (no leading ':', a non-hex digit, a length that does not match the byte count, a wrong
/// checksum, an unknown type, an extended address record without 2 data bytes) returns false and
/// sets error to a message without location.
bool parseHexRecord(std::string_view line, HexRecord& out, QString* error);

/// Reads an Intel HEX file into out. Data records are placed at the address the preceding
/// extended segment (02) or extended linear (04) address record sets plus their own address;
/// under a segment record the offset wraps within the 64 KiB segment (a record's bytes past
/// offset 0xFFFF go to the segment's start, as srec_cat places them), under a linear record or
/// none they continue linearly;
/// start address records (03, 05) are ignored; records after an end-of-file record still count.
/// Blank lines are skipped. On any error ("name.hex:LINE: message") out is left unchanged.
/// progress counts the file's bytes and is asked after each block of about 1 MiB; a cancelled
/// read is an error ("name.hex: reading was cancelled") that also leaves out unchanged.
bool readIntelHex(const QString& path, ImageBuffer& out, QString* error, const FileProgress& progress = {});
/// The same read from an open device (a file's bytes already in memory, in a QBuffer); name
/// stands for the file name in messages.
bool readIntelHex(QIODevice& device, const QString& name, ImageBuffer& out, QString* error,
                  const FileProgress& progress = {});

/// Writes size bytes placed at address 0 as Intel HEX: 32 data bytes a record, CRLF line ends, an
/// extended linear address record before the first record of every 64 KiB window above the first,
/// and the end-of-file record. Returns false when the device refuses a write. progress counts the
/// data bytes and is asked after each 64 KiB window; cancelling returns false.
bool writeIntelHex(QIODevice& device, const std::uint8_t* data, std::uint32_t size,
                   const FileProgress& progress = {});

} // namespace kq
