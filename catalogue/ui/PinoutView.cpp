/*
 * Draws an eight-pin package and the pin names into an off-screen image, which paintEvent copies
 * onto the widget. PinoutLayout gives the package body and each pin's text box and column, and
 * pinLabelOf gives each name's text, colour and overline. The whole picture is rebuilt at the
 * widget's size on every paint.
 */
#include "catalogue/ui/PinoutView.h"

#include "catalogue/ChipPinout.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace kq {

namespace {

QColor colourOf(std::uint32_t rgb)
{
    // Unpacks 0xRRGGBB; for example, 0xFF0000 gives red 255, green 0, blue 0.
    return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

/// The package: a body between the two name columns, a notch and a dot marking pin 1, a lead
/// from each side of the body towards its name, and the pin number inside the body.
void drawPackage(QPainter& painter, const PinoutLayout& layout, const QPalette& palette)
{
    const QRect body = layout.packageBody();
    // A body under 8 pixels wide or high draws no package at all.
    if (body.width() < 8 || body.height() < 8)
        return;
    const QColor outline = palette.color(QPalette::WindowText);
    const QColor leadColour(0x90, 0x90, 0x90);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);

    // Leads first, so the body covers their inner ends.
    const int leadLength = std::max(3, body.width() / 5);
    for (int pin = 1; pin <= 8; ++pin) {
        const QRect box = layout.textBox(pin);
        const int y = box.top() + box.height() / 2;
        const int thickness = std::max(3, layout.height() / 60);
        // With a body 40 pixels wide, leadLength is 8. A left lead then starts 8 pixels left of
        // the body and is 9 wide, so its inner end reaches under the body's edge. A right lead
        // starts on body.right().
        const QRect lead = PinoutLayout::leftColumn(pin)
                               ? QRect(body.left() - leadLength, y - thickness / 2, leadLength + 1, thickness)
                               : QRect(body.right(), y - thickness / 2, leadLength + 1, thickness);
        painter.fillRect(lead, leadColour);
    }

    painter.setPen(QPen(outline, 1));
    painter.setBrush(QColor(0x30, 0x30, 0x30));
    // Shrunk by one pixel so the 1-pixel outline falls inside the body rectangle.
    painter.drawRect(body.adjusted(0, 0, -1, -1));

    // The notch at the top edge and the dot beside pin 1 mark the orientation.
    const int notch = std::max(4, body.width() / 4);
    painter.setBrush(palette.color(QPalette::Window));
    // The chord is centred on the top edge and starts at 180 degrees with a 180-degree span, both
    // in sixteenths of a degree. That draws the lower half in the window colour, which looks like
    // a cut into the body.
    painter.drawChord(QRect(body.center().x() - notch / 2, body.top() - notch / 2, notch, notch), 180 * 16,
                      180 * 16);
    const int dot = std::max(3, body.width() / 10);
    const QRect pin1 = layout.textBox(1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xD0, 0xD0, 0xD0));
    // The dot sits just above the top of pin 1's text box, three pixels in from the body's left
    // edge.
    painter.drawEllipse(QRect(body.left() + 3, pin1.top() - dot, dot, dot));

    // Pin numbers inside the body, against their leads.
    QFont numberFont = painter.font();
    // A quarter of the body width, held between 8 and 12 pixels; for example, a body 40 wide gives
    // 10.
    numberFont.setPixelSize(std::max(8, std::min(12, body.width() / 4)));
    numberFont.setBold(false);
    painter.setFont(numberFont);
    painter.setPen(QColor(0xE0, 0xE0, 0xE0));
    for (int pin = 1; pin <= 8; ++pin) {
        const QRect box = layout.textBox(pin);
        const QRect numberBox(body.left() + 2, box.top(), body.width() - 4, box.height());
        const Qt::Alignment align = PinoutLayout::leftColumn(pin) ? Qt::AlignLeft : Qt::AlignRight;
        painter.drawText(numberBox, align | Qt::AlignVCenter, QString::number(pin));
    }
    painter.restore();
}

} // namespace

PinoutView::PinoutView(QWidget* parent) : QWidget(parent)
{
    // The image covers the whole widget, so Qt need not erase the background before painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PinoutView::setPinNames(const std::array<QString, 8>& names)
{
    m_names = names;
    update();
}

QFont PinoutView::pinFont()
{
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setBold(true);
    font.setPixelSize(PinoutLayout::kTextHeight);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

QImage PinoutView::renderPinout(const QSize& size) const
{
    // Filled with the Button colour first, so pins with empty names show only the background.
    QImage image(size, QImage::Format_RGB32);
    image.fill(palette().color(QPalette::Button));
    const PinoutLayout layout(size.width(), size.height());

    QPainter painter(&image);
    drawPackage(painter, layout, palette());

    const QFont font = pinFont();
    painter.setFont(font);
    const QFontMetrics metrics(font);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    for (int pin = 1; pin <= 8; ++pin) {
        const QString& name = m_names[std::size_t(pin - 1)];
        if (name.isEmpty())
            continue;
        const PinLabel label = pinLabelOf(name);
        const QColor colour = colourOf(label.rgb);
        const QRect box = layout.textBox(pin);
        const bool left = PinoutLayout::leftColumn(pin);
        painter.setPen(colour);
        // Names align towards the body: right-aligned in the left column, left-aligned in the
        // right one. TextDontClip lets a long name run past its box.
        painter.drawText(box, (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop | Qt::TextDontClip,
                         label.text);
        if (label.overline) {
            const auto [first, last] = layout.overlineSpan(pin, metrics.horizontalAdvance(label.text));
            // Both corners share box.top(), so the overline is one pixel high, spanning what
            // overlineSpan derives from the text's advance.
            painter.fillRect(QRect(QPoint(first, box.top()), QPoint(last, box.top())), colour);
        }
    }
    return image;
}

void PinoutView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Drawn at the widget's current size, so a resize simply repaints at the new size.
    painter.drawImage(0, 0, renderPinout(size()));
}

} // namespace kq
