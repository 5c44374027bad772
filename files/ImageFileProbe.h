#pragma once

#include "files/ImageBuffer.h"
#include "files/ImageFile.h"

#include <QString>

#include <cstdint>

namespace kq {

/// Why a file cannot be opened as an image.
enum class FileProblem
{
    None,
    Missing,
    Folder,
    /// A pipe, socket or device: it has no length to set offsets by, and reading may never end.
    NotRegular,
    NoPermission,
    /// Opened, but reading failed or the record text is malformed (error says where).
    Unreadable,
};

/// What File > Open learns about a file before the user chooses the offsets.
struct ImageFileProbe
{
    FileProblem problem = FileProblem::None;
    /// The reader's message for Unreadable ("name.hex:LINE: ..."), else a short English reason.
    QString error;
    /// An Intel HEX or S-record file, parsed into image.
    bool records = false;
    /// The file's length in bytes, or for Intel HEX and S-records the image's length.
    std::uint64_t length = 0;
    /// The parsed image (empty for a binary file, which is read once the offsets are known).
    ImageBuffer image;
};

/// Checks that path is a readable ordinary file and parses it when it is Intel HEX or S-records
/// (by its content or extension, as readImageFile tells them).
/// It touches the file system, so the window calls it off its own thread. progress as for readIntelHex.
ImageFileProbe probeImageFile(const QString& path, const FileProgress& progress = {});

} // namespace kq
