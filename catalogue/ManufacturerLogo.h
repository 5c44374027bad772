#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

namespace kq {

/// Longest manufacturer text taken as a logo file name (the catalogue's field holds 63 characters).
inline constexpr qsizetype kMaxLogoNameLength = 63;

/// Whether a manufacturer text may be used as a file name in the logo folder. The text comes from
/// the catalogue file, which is data, so anything that could leave the folder or confuse a file
/// system is refused: empty or overlong texts, path separators, "..", a leading dot, a drive colon
/// and control characters.
bool isLogoFileName(const QString& manufacturer);

/// The files tried for a manufacturer's logo, in order: <folder>/<manufacturer>.png, then .bmp, then
/// .svg. Empty when the text is no acceptable file name.
QStringList logoFileCandidates(const QString& folder, const QString& manufacturer);

/// Where a logo of imageSize is drawn in an area of areaSize: the largest size that keeps the
/// aspect ratio, centred across the other direction. Empty for an empty image or area.
QRect fitLogo(QSize imageSize, QSize areaSize);

} // namespace kq
