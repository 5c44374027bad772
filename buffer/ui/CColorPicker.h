#pragma once

#include <QFrame>
#include <QPushButton>

#include <cstdint>
#include <functional>

class QLineEdit;

namespace kq {

class CColorPicker;

/// The picker's palette: a column of greys, the 216 colours of six levels per channel, a
/// preview of the colour under the pointer and a button for the full colour chooser.
class ColorPalettePopup : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kWidth = 191;
    static constexpr int kHeight = 150;

    explicit ColorPalettePopup(CColorPicker* picker);

    /// The colour (0x00BBGGRR) of the swatch at a point, or -1.
    static int swatchAt(QPoint point);
    /// The centre of the swatch of the grey column (column -1) or of the grid.
    static QPoint swatchCentre(int column, int row);
    static std::uint32_t swatchColour(int column, int row);
    /// Where the full-chooser button lies.
    static QRect moreButtonRect();
    int hovered() const { return m_hover; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CColorPicker* m_picker;
    int m_hover = -1;
};

/// A button showing a colour; pressing it opens the palette. The chosen colour shows in an
/// optional read-only box beside it as "#RRGGBB".
class CColorPicker : public QPushButton
{
    Q_OBJECT

public:
    explicit CColorPicker(QWidget* parent = nullptr);

    /// 0x00BBGGRR, as the settings keep colours.
    std::uint32_t colour() const { return m_colour; }
    /// Sets the colour without reporting it.
    void setColour(std::uint32_t bgr);
    void setTextBox(QLineEdit* box);

    /// Opens the palette below the button (kept on the screen).
    void openPalette();
    ColorPalettePopup* palettePopup() const { return m_popup; }
    /// The full colour chooser; accepted gives the chosen colour. Replaceable for tests; an
    /// empty function puts the platform chooser back.
    using ChooserFunction =
        std::function<bool(std::uint32_t current, std::uint32_t* chosen, QWidget* parent)>;
    static void setChooser(ChooserFunction chooser);
    /// Closes the palette and runs the full chooser.
    void openChooser();
    /// A choice from the palette or the chooser: a different colour is taken and reported.
    void choose(std::uint32_t bgr);

signals:
    void colourChosen(std::uint32_t bgr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint32_t m_colour = 0;
    QLineEdit* m_box = nullptr;
    ColorPalettePopup* m_popup = nullptr;
};

} // namespace kq
