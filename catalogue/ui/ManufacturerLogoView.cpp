/*
 * Loads a manufacturer logo from the first usable candidate file, makes a bitmap's key colour
 * transparent and paints the image fitted into the frame's contents; loading and clearing both
 * schedule a repaint.
 */
#include "catalogue/ui/ManufacturerLogoView.h"

#include "catalogue/ManufacturerLogo.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

namespace kq {

namespace {

/// Logos are small pictures; a larger file is not a logo and is not decoded.
constexpr qint64 kMaxLogoFileSize = 4 * 1024 * 1024;

} // namespace

ManufacturerLogoView::ManufacturerLogoView(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Box | QFrame::Sunken);
    setAutoFillBackground(false);
}

void ManufacturerLogoView::loadLogo(const QStringList& candidates)
{
    // Cleared first, so that when no candidate decodes the view is left without a logo.
    clearLogo();
    for (const QString& path : candidates) {
        const QFileInfo info(path);
        // Files that are not regular files, or that are larger than 4 MiB, are skipped before any
        // decoding.
        if (!info.isFile() || info.size() > kMaxLogoFileSize)
            continue;
        QImageReader reader(path);
        reader.setAllocationLimit(64); // megabytes: a hostile header cannot ask for more
        QImage image = reader.read();
        if (image.isNull())
            continue;
        // Only non-SVG images have the key colour removed; an SVG is kept exactly as decoded.
        const bool vector = path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive);
        m_logo = vector ? image : keyOutBackground(image);
        m_file = path;
        break;
    }
    update();
}

void ManufacturerLogoView::clearLogo()
{
    m_logo = QImage();
    m_file.clear();
    update();
}

QImage ManufacturerLogoView::keyOutBackground(const QImage& image)
{
    // ARGB32 gives every pixel an alpha channel, so writing 0 makes it fully transparent. qRgb
    // sets alpha to 255, so only opaque pixels of exactly the key colour match.
    QImage keyed = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = qRgb(0, 128, 128);
    for (int y = 0; y < keyed.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x) {
            if (line[x] == key)
                line[x] = 0;
        }
    }
    return keyed;
}

void ManufacturerLogoView::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (m_logo.isNull())
        return;
    const QRect area = contentsRect();
    const QRect target = fitLogo(m_logo.size(), area.size()).translated(area.topLeft());
    // An empty target, such as a zero-sized contents area, paints nothing beyond the frame.
    if (target.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_logo);
}

} // namespace kq
