#pragma once

#include "encoder/EncoderParams.h"
#include "files/ImageFile.h"
#include "production/SerialRule.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kq {

class DataBuffer;

/// One image of a project: a file beside the project (its SHA-256 kept, checked when the project
/// is opened) or bytes embedded in the project.
struct ProjectImage
{
    QString path;        ///< relative to the project file's folder unless absolute; empty when embedded
    QString sha256;      ///< lower-case hex of the file's bytes
    QByteArray embedded; ///< the image's file bytes when embedded (base64 in the file)
    std::optional<ImageFormat> format; ///< unset: as the content or name shows

    bool operator==(const ProjectImage&) const = default;
};

/// A production project (*.kqproj, JSON): everything needed to program a batch of one part.
struct Project
{
    static constexpr int kVersion = 1;

    QString name;
    QString chipType;
    QString chipManufacturer;
    QString chipName;
    std::vector<ProjectImage> images; ///< loaded in order, each placed by bufferSetting
    BufferSetting bufferSetting;
    QStringList autoSteps; ///< e.g. {"WRITE", "VERIFY"}
    bool includeOtp = false;
    std::optional<EncoderParams> encoder; ///< HCS parts
    SerialRule serial;

    bool operator==(const Project&) const = default;
};

/// Reads a project file: the JSON, its version (a newer one is refused), every field's type and
/// range, the serial rule, and every image file's SHA-256 ("image FILE no longer matches the
/// project (SHA-256 differs)"). Relative paths are resolved against the file's folder. nullopt
/// with error set, in words for the user, on any fault.
std::optional<Project> readProject(const QString& path, QString* error);
/// Writes the project (replacing the file atomically); image paths are written relative to the
/// file's folder where they lie under it.
bool writeProject(const QString& path, const Project& project, QString* error);
/// Reads an image file and fills in path, sha256 and format for it.
std::optional<ProjectImage> projectImageOf(const QString& path, QString* error);

/// The project's image as the buffer is to hold it for a chip of capacity bytes: filled and
/// placed as bufferSetting says, images in order. projectFolder resolves relative image paths.
/// Checks each file's SHA-256 again (it may have changed since the project was opened).
std::optional<QByteArray> projectBufferImage(const Project& project, const QString& projectFolder,
                                             std::uint32_t capacity, QString* error);

} // namespace kq
