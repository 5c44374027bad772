#pragma once

#include "files/ImageBuffer.h"
#include "files/IntelHex.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kq {

class BufferAccess;

class DataBuffer;

/// Where a loaded image goes: the first image byte to take, the first buffer byte to receive it,
/// and whether (and with what) the buffer is filled first.
struct BufferSetting
{
    std::uint32_t fileOffset = 0;
    std::uint32_t bufferOffset = 0;
    bool fillEnabled = true;
    std::uint8_t fillValue = 0xFF;

    bool operator==(const BufferSetting&) const = default;
};

/// How an image file is read and written. A file is read in the format its content shows (see
/// imageFormatOfContent), else in the one its extension names; a file is saved in the one its
/// extension names. Either can be overridden (the command line's --format).
enum class ImageFormat
{
    Binary,
    /// ".hex", ".ihex", ".ihx", ".h86"
    IntelHex,
    /// ".srec", ".s19", ".s28", ".s37", ".mot"
    SRecord,
};

/// The format the extension of path names (in any case); Binary for any other.
ImageFormat imageFormatOf(const QString& path);
/// True when path names an Intel HEX file by its extension.
bool isIntelHexPath(const QString& path);
/// The format a file's first bytes show: Intel HEX or S-records when its first line (after a
/// UTF-8 byte-order mark and blank lines) is one whole valid record of that kind, Binary
/// otherwise, so a binary that merely starts with ':' or 'S' stays binary. complete tells that
/// head holds the whole file; otherwise the first line must end within head.
ImageFormat imageFormatOfContent(const char* head, std::size_t size, bool complete);
/// The format named "bin", "ihex" or "srec" (in any case); nothing for any other name.
std::optional<ImageFormat> imageFormatNamed(const QString& name);
/// True for the formats whose records place data at addresses (Intel HEX, S-record), as opposed
/// to binary files, whose bytes are their image.
inline bool isRecordFormat(ImageFormat format)
{
    return format != ImageFormat::Binary;
}

/// Reads an Intel HEX or S-record file, as format says, into out (see readIntelHex).
/// Not for binary files.
bool readRecordImage(const QString& path, ImageFormat format, ImageBuffer& out, QString* error,
                     const FileProgress& progress = {});
/// The format the file at path is read in: its content's, else its extension's (see
/// ImageFormat). False, with error set, when it cannot be opened or read.
bool detectImageFormat(const QString& path, ImageFormat* format, QString* error);

/// Reads a raw binary file from fileOffset on into out (a file shorter than fileOffset gives an
/// empty image). Unless unlimited, at most capacity bytes are taken. out is left unchanged on error.
bool readBinaryImage(const QString& path, bool unlimited, std::uint32_t fileOffset, std::uint32_t capacity,
                     ImageBuffer& out, QString* error);

/// Fills buffer with the fill value (if enabled), then copies min(image length - fileOffset,
/// capacity - bufferOffset) image bytes from image[fileOffset] to buffer[bufferOffset]. An offset
/// past its end copies nothing.
void placeImage(const ImageBuffer& image, const BufferSetting& s, std::uint8_t* buffer,
                std::uint32_t capacity);

/// placeImage into a buffer access of up to capacity bytes. In an unfilled access (see
/// DataBuffer::accessForOverwrite) the bytes the image and the fill leave alone get 0xFF, the value
/// they hold, so every byte is written.
void placeImage(const ImageBuffer& image, BufferSetting s, const BufferAccess& access,
                std::uint32_t capacity);

/// The reading half of loadImageFile, touching no buffer: reads the whole file and checks the
/// offsets for a buffer of capacity bytes. placeImage(image, placement, ...) then does the rest.
/// progress counts the file's bytes; a cancelled read is an error ("name: reading was cancelled").
/// path "-" is standard input; a pipe or FIFO is read as it comes, its format told by its first
/// line too. format, when given, is taken whatever the content; used receives the format read.
bool readImageFile(const QString& path, const BufferSetting& s, std::uint32_t capacity, ImageBuffer& image,
                   BufferSetting& placement, QString* error, const FileProgress& progress = {},
                   std::optional<ImageFormat> format = {}, ImageFormat* used = nullptr);

/// File > Open without dialogs: reads the whole file (Intel HEX or S-records by their content or
/// extension, anything else as binary), checks the offsets against the image and the buffer, and only then
/// places the image into buffer. On any error the buffer keeps every byte it had. format as for
/// readImageFile.
bool loadImageFile(const QString& path, const BufferSetting& s, DataBuffer& buffer, QString* error,
                   std::optional<ImageFormat> format = {});

/// File > Save: size bytes as Intel HEX or S-records by the extension (see imageFormatOf) or as
/// format says when given, raw otherwise. The file is replaced
/// atomically, so a failed save leaves an existing file as it was. progress counts the data bytes;
/// a cancelled save is an error ("name: saving was cancelled") that leaves the file as it was too.
bool saveImageFile(const QString& path, const std::uint8_t* data, std::uint32_t size, QString* error,
                   const FileProgress& progress = {}, std::optional<ImageFormat> format = {});

} // namespace kq
