#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace kq::test {

/// A text that does not fit the room its control gives it.
struct ClippedText
{
    QString control; ///< the object name (or class) and the names of its parents, "dialog/group/label"
    QString text;   ///< the text that does not fit (for a list, the item; for an entry box, its widest input)
    int needed = 0; ///< pixels the text takes (its height for a word-wrapped label)
    int room = 0;   ///< pixels the control gives it
};

/// Every visible text of top and its children that is cut: labels (each line; a word-wrapped
/// label by its height), buttons, every item of a list box against the box's text area, entry
/// boxes (their text, and the widest input they are made for: as many hex digits as their
/// length allows when they check their input), group box titles and tab texts, and controls cut
/// off by the widget they sit in. Every page of a tab widget or stacked widget is looked at in
/// turn, and the page that was shown is shown again. top must have been shown.
QList<ClippedText> clippedTexts(QWidget* top);

/// Adds a test failure for every text of top that does not fit, naming the language, the control
/// and its text.
void expectTextsFit(QWidget* top, const QString& language);

} // namespace kq::test
