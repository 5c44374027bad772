#pragma once

#include "files/ImageBuffer.h"
#include "files/IntelHex.h"

#include <QIODevice>
#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

namespace kq {

/// Motorola S-record types this reader knows (the digit after the 'S').
enum class SRecordType : std::uint8_t
{
    Header = 0,
    Data16 = 1,
    Data24 = 2,
    Data32 = 3,
    Count16 = 5,
    Count24 = 6,
    Start32 = 7,
    Start24 = 8,
    Start16 = 9,
};

/// One S-record line, "S" type(1) count(2) address(4, 6 or 8) data(2n) checksum(2), as hex
/// digits. count covers the address, data and checksum bytes.
struct SRecord
{
    std::uint8_t type = 0;
    std::uint8_t byteCount = 0;
    /// The address field: where data goes (S1-S3), the record count (S5, S6), the start address
    /// (S7-S9), 0 in most headers (S0).
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
    std::uint8_t checksum = 0;
};

/// Parses one line (trailing spaces, tabs, CR and LF allowed) into a record. On a malformed line
/// (no leading 'S', an unknown type, a non-hex digit, a length that does not match the byte count,
/// a count too small for the address, a wrong checksum, data in a count or start record) returns
/// false and sets error to a message without location.
bool parseSRecord(std::string_view line, SRecord& out, QString* error);

/// Reads an S-record file into out: S1, S2 and S3 data are placed at their addresses (sparse, as
/// for Intel HEX); S0 headers and S7-S9 start addresses are accepted and ignored; an S5 or S6 count
/// must equal the number of data records before it. Blank lines are skipped; records after the end
/// record still count. On any error ("name.srec:LINE: message") out is left unchanged. progress
/// as for readIntelHex.
bool readSRecord(const QString& path, ImageBuffer& out, QString* error, const FileProgress& progress = {});
/// The same read from an open device; name stands for the file name in messages.
bool readSRecord(QIODevice& device, const QString& name, ImageBuffer& out, QString* error,
                 const FileProgress& progress = {});

/// Writes size bytes placed at address 0 as S-records: an S0 header, 32 data bytes a record in
/// the narrowest type that holds the highest address (S1 up to 64 KiB, S2 up to 16 MiB, S3
/// above), an S5 (or S6) record count when it fits, and the matching S9, S8 or S7 end with start
/// address 0; CRLF line ends. Returns false when the device refuses a write. progress counts the
/// data bytes and is asked after each 64 KiB; cancelling returns false.
bool writeSRecord(QIODevice& device, const std::uint8_t* data, std::uint32_t size,
                  const FileProgress& progress = {});

} // namespace kq
