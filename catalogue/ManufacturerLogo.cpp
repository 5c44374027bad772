/*
 * Checks a manufacturer text from the catalogue before it becomes a file name, builds the logo
 * paths to try, and fits a logo into an area. logoFileCandidates calls isLogoFileName first, so a
 * refused text yields no paths.
 */
#include "catalogue/ManufacturerLogo.h"

namespace kq {

bool isLogoFileName(const QString& manufacturer)
{
    if (manufacturer.isEmpty() || manufacturer.size() > kMaxLogoNameLength)
        return false;
    if (manufacturer.startsWith(QLatin1Char('.')) || manufacturer.contains(QLatin1String("..")))
        return false;
    // Each character is checked, so one separator, drive colon, control, format or line/paragraph
    // separator character anywhere refuses the whole text.
    for (const QChar c : manufacturer) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            return false;
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

QStringList logoFileCandidates(const QString& folder, const QString& manufacturer)
{
    if (!isLogoFileName(manufacturer))
        return {};
    const QString base = folder + QLatin1Char('/') + manufacturer;
    return {base + QLatin1String(".png"), base + QLatin1String(".bmp"), base + QLatin1String(".svg")};
}

QRect fitLogo(QSize imageSize, QSize areaSize)
{
    // The sizes are widened to 64 bits so the cross products below cannot overflow int.
    const qint64 bw = imageSize.width();
    const qint64 bh = imageSize.height();
    const qint64 aw = areaSize.width();
    const qint64 ah = areaSize.height();
    if (bw <= 0 || bh <= 0 || aw <= 0 || ah <= 0)
        return {};
    // bh/bw < ah/aw means the image is relatively wider than the area, so the width fills the
    // area. For example, a 200x100 image in a 100x100 area gives 10000 < 20000, h = 100*100/200 =
    // 50 and QRect(0, 25, 100, 50).
    if (bh * aw < bw * ah) {
        const int h = int(bh * aw / bw);
        return QRect(0, int((ah - h) / 2), int(aw), h);
    }
    const int w = int(bw * ah / bh);
    return QRect(int((aw - w) / 2), 0, w, int(ah));
}

} // namespace kq
