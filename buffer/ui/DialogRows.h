#pragma once

#include <QString>

class QFormLayout;
class QWidget;

namespace kq {

class CHexEdit;

/// A labelled hex entry box: the label and the box carry their numbers, the box is named after
/// the label for assistive technologies.
CHexEdit* addHexRow(QFormLayout* form, QWidget* parent, int labelId, const QString& label, int boxId,
                    const char* objectName);

/// Gives each label of form its box's accessible name from the label's (translated) text.
void nameBoxesAfterLabels(QFormLayout* form);

} // namespace kq

namespace kq {

class CMultiLanguage;

/// text without its mnemonic marks ("Find &what:" reads "Find what:", "&&" reads "&"), for
/// accessible names.
QString withoutMnemonic(const QString& text);

/// Grows an open dialog to the height its wrapped texts need at its current width (a status
/// line that just got a longer text); it never shrinks.
void growToFitText(QWidget* dialog);

/// A special string of the current language, or its English text when the language file (an
/// older copy on disk) does not have it yet.
QString editorText(const CMultiLanguage& texts, const char* key);

} // namespace kq
