/*
 * Implements a colour button with a drop-down palette; colours travel as 0x00BBGGRR integers and
 * become QColor only for drawing and the platform dialog. Pressing the button shows a
 * ColorPalettePopup, created once and reused, which maps pointer positions to swatches with the
 * same layout constants it paints with. A release on a swatch, or an accepted full chooser, ends
 * in CColorPicker::choose, which stores and signals only a changed colour. The full chooser is one
 * function shared by every picker.
 */
#include "buffer/ui/CColorPicker.h"

#include "buffer/HexEditorSettings.h"

#include <QColorDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>

namespace kq {
namespace {

// Palette layout in pixels: a swatch starts every kPitch pixels and is kSwatch wide, leaving a
// one-pixel line between swatches. The grey column sits at x 1 and the grid starts at kGridLeft.
constexpr int kPitch = 10;
constexpr int kSwatch = 9;
constexpr int kGridLeft = 12;
constexpr int kTop = 2;
constexpr std::uint8_t kGreys[12] = {0xFF, 0xE8, 0xD1, 0xBA, 0xA3, 0x8C, 0x75, 0x5E, 0x47, 0x30, 0x17, 0x00};

QColor toQColor(std::uint32_t bgr)
{
    // Red is the low byte, so 0x0000FF gives pure red.
    return QColor(int(bgr & 0xFF), int(bgr >> 8 & 0xFF), int(bgr >> 16 & 0xFF));
}

std::uint32_t toBgr(const QColor& c)
{
    return std::uint32_t(c.red() | c.green() << 8 | c.blue() << 16);
}

// The default chooser is a modal QColorDialog; *chosen is written only when the dialog is
// accepted.
bool platformChooser(std::uint32_t current, std::uint32_t* chosen, QWidget* parent)
{
    QColorDialog dialog(toQColor(current), parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *chosen = toBgr(dialog.selectedColor());
    return true;
}

CColorPicker::ChooserFunction& chooserFunction()
{
    // This is a single function for all pickers, so setChooser changes it for every one of them.
    static CColorPicker::ChooserFunction chooser = platformChooser;
    return chooser;
}

} // namespace

// ---- palette ----------------------------------------------------------------------------------

ColorPalettePopup::ColorPalettePopup(CColorPicker* picker)
    : QFrame(picker, Qt::Popup | Qt::WindowStaysOnTopHint), m_picker(picker)
{
    setObjectName(QStringLiteral("colourPalette"));
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    setFixedSize(kWidth, kHeight);
    setMouseTracking(true);
    // Hiding keeps the popup alive; the picker creates it once and shows the same one again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setCursor(Qt::CrossCursor);
}

std::uint32_t ColorPalettePopup::swatchColour(int column, int row)
{
    // Column -1 is the grey column: each row's grey is repeated in all three channels.
    if (column < 0) {
        const std::uint32_t g = kGreys[row];
        return g | g << 8 | g << 16;
    }
    static constexpr std::uint32_t kLevels[6] = {0x00, 0x33, 0x66, 0x99, 0xCC, 0xFF};
    // The grid is two bands of six rows by three blocks of six columns. Red comes from the block
    // holding the swatch, green from the column within the block and blue from the row within the
    // band. For example, column 7, row 8 gives red level 4 (0xCC), green 0x33 and blue 0x66, which
    // is 0x6633CC.
    const std::uint32_t r = kLevels[(row / 6) * 3 + column / 6];
    const std::uint32_t g = kLevels[column % 6];
    const std::uint32_t b = kLevels[row % 6];
    return r | g << 8 | b << 16;
}

QPoint ColorPalettePopup::swatchCentre(int column, int row)
{
    const int x = column < 0 ? 1 : kGridLeft + column * kPitch;
    return QPoint(x + kSwatch / 2, kTop + row * kPitch + kSwatch / 2);
}

int ColorPalettePopup::swatchAt(QPoint p)
{
    // Integer division rounds toward zero, so points just above kTop would land in row 0; the y
    // check refuses them, as the x check below does for the gap before the grid. Each whole pitch
    // cell, its grid line included, counts as its swatch.
    const int row = (p.y() - kTop) / kPitch;
    if (p.y() < kTop || row >= 12)
        return -1;
    if (p.x() >= 1 && p.x() < 1 + kSwatch)
        return int(swatchColour(-1, row));
    const int column = (p.x() - kGridLeft) / kPitch;
    if (p.x() < kGridLeft || column >= 18)
        return -1;
    // Colours fit in 24 bits, so they stay non-negative and -1 can mean no swatch.
    return int(swatchColour(column, row));
}

QRect ColorPalettePopup::moreButtonRect()
{
    return QRect(kWidth - 22, kTop + 12 * kPitch + 6, 16, 16);
}

void ColorPalettePopup::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    p.fillRect(rect().adjusted(1, 1, -1, -1), palette().color(QPalette::Window));
    // The grid lines between the swatches.
    p.fillRect(QRect(kGridLeft - 1, kTop - 1, 18 * kPitch + 1, 12 * kPitch + 1), Qt::black);
    for (int row = 0; row < 12; ++row) {
        const QPoint g = swatchCentre(-1, row);
        p.fillRect(QRect(g.x() - kSwatch / 2, g.y() - kSwatch / 2, kSwatch, kSwatch),
                   toQColor(swatchColour(-1, row)));
        for (int column = 0; column < 18; ++column) {
            const QPoint c = swatchCentre(column, row);
            const QRect r(c.x() - kSwatch / 2, c.y() - kSwatch / 2, kSwatch, kSwatch);
            p.fillRect(r, toQColor(swatchColour(column, row)));
        }
    }
    // The preview shows the hovered colour, or the picker's current one when the pointer is on no
    // swatch.
    const std::uint32_t preview = m_hover >= 0 ? std::uint32_t(m_hover) : m_picker->colour();
    const int y = kTop + 12 * kPitch + 4;
    p.fillRect(QRect(4, y, 36, 20), toQColor(preview));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawRect(QRect(4, y, 36, 20));
    p.drawText(QRect(46, y, 100, 20), Qt::AlignVCenter | Qt::AlignLeft, colourRgbText(preview));
    // The full chooser: three overlapping squares.
    const QRect more = moreButtonRect();
    p.fillRect(more.adjusted(0, 0, -6, -6), Qt::red);
    p.fillRect(more.adjusted(3, 3, -3, -3), Qt::green);
    p.fillRect(more.adjusted(6, 6, 0, 0), Qt::yellow);
    // The dotted box goes round the first swatch of the hovered colour in row order, grey column
    // first, and painting ends there.
    if (m_hover >= 0) {
        for (int row = 0; row < 12; ++row)
            for (int column = -1; column < 18; ++column)
                if (int(swatchColour(column, row)) == m_hover) {
                    const QPoint c = swatchCentre(column, row);
                    p.setPen(QPen(Qt::white, 1, Qt::DotLine));
                    p.drawRect(
                        QRect(c.x() - kSwatch / 2 - 1, c.y() - kSwatch / 2 - 1, kSwatch + 1, kSwatch + 1));
                    return;
                }
    }
}

void ColorPalettePopup::mouseMoveEvent(QMouseEvent* event)
{
    const int hover = swatchAt(event->position().toPoint());
    if (hover != m_hover) {
        m_hover = hover;
        update();
    }
}

void ColorPalettePopup::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (moreButtonRect().contains(p)) {
        m_picker->openChooser();
        return;
    }
    const int colour = swatchAt(p);
    // Any release off the chooser button closes the palette, even one on no swatch, which chooses
    // nothing.
    hide();
    if (colour >= 0)
        m_picker->choose(std::uint32_t(colour));
}

void ColorPalettePopup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QFrame::keyPressEvent(event);
}

// ---- picker -----------------------------------------------------------------------------------

CColorPicker::CColorPicker(QWidget* parent) : QPushButton(parent)
{
    setMinimumSize(48, 22);
    connect(this, &QPushButton::clicked, this, &CColorPicker::openPalette);
}

void CColorPicker::setColour(std::uint32_t bgr)
{
    // Only the low 24 bits are kept, and neither this nor setTextBox emits colourChosen.
    m_colour = bgr & 0xFFFFFF;
    if (m_box)
        m_box->setText(colourRgbText(m_colour));
    setAccessibleDescription(colourRgbText(m_colour));
    update();
}

void CColorPicker::setTextBox(QLineEdit* box)
{
    m_box = box;
    if (m_box)
        m_box->setText(colourRgbText(m_colour));
}

void CColorPicker::setChooser(ChooserFunction chooser)
{
    chooserFunction() = chooser ? std::move(chooser) : ChooserFunction(platformChooser);
}

void CColorPicker::openPalette()
{
    if (!m_popup)
        m_popup = new ColorPalettePopup(this);
    QPoint at = mapToGlobal(QPoint(0, height()));
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        // This keeps the popup on the screen. It shifts left when it would pass the right edge,
        // and opens above the button instead of below when it would pass the bottom.
        if (at.x() + ColorPalettePopup::kWidth > area.right())
            at.setX(area.right() - ColorPalettePopup::kWidth);
        if (at.y() + ColorPalettePopup::kHeight > area.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - ColorPalettePopup::kHeight);
    }
    m_popup->move(at);
    m_popup->show();
}

void CColorPicker::openChooser()
{
    if (m_popup)
        m_popup->hide();
    std::uint32_t chosen = m_colour;
    if (chooserFunction()(m_colour, &chosen, this))
        choose(chosen);
}

void CColorPicker::choose(std::uint32_t bgr)
{
    bgr &= 0xFFFFFF;
    // Picking the current colour again neither stores nor reports anything.
    if (bgr == m_colour)
        return;
    setColour(bgr);
    emit colourChosen(bgr);
}

void CColorPicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The bevel is drawn without text. The face leaves 14 pixels at the right for the arrow and
    // shows the disabled button colour instead of the colour when the picker is disabled.
    option.text.clear();
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &p, this);
    const QRect face = rect().adjusted(3, 3, -14, -3);
    p.fillRect(face,
               isEnabled() ? toQColor(m_colour) : palette().color(QPalette::Disabled, QPalette::Button));
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawRect(face.adjusted(0, 0, -1, -1));
    // The drop-down arrow.
    const int cx = width() - 8;
    const int cy = height() / 2;
    const QPoint arrow[3] = {QPoint(cx - 3, cy - 1), QPoint(cx + 3, cy - 1), QPoint(cx, cy + 2)};
    p.setBrush(palette().color(QPalette::ButtonText));
    p.drawPolygon(arrow, 3);
}

} // namespace kq
