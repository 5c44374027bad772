#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <array>

namespace kq {

/// Control 1056 of the pinout dialog: an eight-pin package with its pin numbers, and the name of
/// each pin beside it, coloured by role (power red, ground green, active-low blue with an
/// overline, others black). Everything is drawn here; no bitmap is shipped.
class PinoutView : public QWidget
{
    Q_OBJECT

public:
    explicit PinoutView(QWidget* parent = nullptr);

    /// Pin names 1 to 8; empty names draw the package only.
    void setPinNames(const std::array<QString, 8>& names);
    const std::array<QString, 8>& pinNames() const { return m_names; }

    /// The picture at size: what the widget shows, drawn off-screen first.
    QImage renderPinout(const QSize& size) const;
    /// The font of the pin names: bold, fixed pitch, 14 pixels, without anti-aliasing so that
    /// every glyph pixel has the exact role colour.
    static QFont pinFont();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<QString, 8> m_names;
};

} // namespace kq
