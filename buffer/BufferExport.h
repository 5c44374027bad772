#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class QIODevice;

namespace kq {

/// The text forms the editor exports bytes in.
enum class ExportFormat
{
    /// "hexdump -C" lines: address, 16 bytes in hex split 8 + 8, the printable ASCII between bars;
    /// a last line holds the address after the final byte. Repeated lines are written out, not
    /// folded into "*": every address of a chip image stays visible.
    HexDump,
    /// A C source array "const unsigned char name[LEN] = { 0x.., ... };", 16 bytes a line, and
    /// its length as "const unsigned int name_len".
    CArray,
};

/// Formatting of buffer bytes as text files. The writers produce the text a few thousand lines
/// at a time, so a 64 MiB buffer never becomes one string in memory.
namespace BufferExport {

/// Told after each block of text has gone to the device: the bytes of the data formatted so far
/// and all of them. Returning false stops the writing (the writer then returns false).
using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

struct Range
{
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

/// The bytes an export covers: the selection, or the whole buffer when nothing is selected.
Range rangeFor(std::uint64_t bufferSize, std::uint64_t selectionStart, std::uint64_t selectionLength);

/// The format a file name asks for by its extension (.c and .h: CArray, .txt: HexDump); fallback
/// for any other.
ExportFormat formatForPath(const QString& path, ExportFormat fallback);

/// A C identifier made from the file's base name ("rom-v1.2.c" gives "rom_v1_2"); "data" when
/// nothing of it is usable.
QString arrayName(const QString& path);

/// Writes length bytes at data as lines of the hex dump, the first labelled baseAddress. False
/// when the device took less than it was given or progress stopped it.
bool writeHexDump(QIODevice& out, const std::uint8_t* data, std::uint64_t length, std::uint64_t baseAddress,
                  const Progress& progress = {});

/// Writes length bytes (at least one) at data as a C array called name; the opening comment
/// names the buffer addresses they came from. False when the device took less than it was given
/// or progress stopped it.
bool writeCArray(QIODevice& out, const std::uint8_t* data, std::uint64_t length, std::uint64_t baseAddress,
                 const QString& name, const Progress& progress = {});

/// Writes the export to path, replacing any file there only once all of it is written; on any
/// failure the old file stays and error gets "path: reason". Nothing is written for length 0.
/// progress is told after every block, the last one included, before the file replaces the old
/// one; when it returns false the export stops there, the old file stays and error says so.
bool exportToFile(const QString& path, ExportFormat format, const std::uint8_t* data, std::uint64_t length,
                  std::uint64_t baseAddress, QString* error, const Progress& progress = {});

} // namespace BufferExport

} // namespace kq
