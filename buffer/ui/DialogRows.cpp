/*
 * Helpers for dialog rows and texts. They build a label and hex box pair on a form, copy label
 * texts into the fields' accessible names, strip mnemonic marks, heighten a dialog after its text
 * changes, and pick a translated string with an English fallback.
 */
#include "buffer/ui/DialogRows.h"

#include "settings/ui/CHexEdit.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QFormLayout>
#include <QLabel>

namespace kq {

CHexEdit* addHexRow(QFormLayout* form, QWidget* parent, int labelId, const QString& label, int boxId,
                    const char* objectName)
{
    auto* text = new QLabel(label, parent);
    text->setTextFormat(Qt::PlainText);
    setControlId(text, labelId);
    text->setObjectName(QLatin1String(objectName) + QLatin1String("Label"));
    auto* box = new CHexEdit(parent);
    setControlId(box, boxId);
    box->setObjectName(QLatin1String(objectName));
    box->setAccessibleName(label);
    // As buddy, the label's mnemonic letter moves focus to the box.
    text->setBuddy(box);
    form->addRow(text, box);
    return box;
}

void nameBoxesAfterLabels(QFormLayout* form)
{
    for (int row = 0; row < form->rowCount(); ++row) {
        // Rows without a label item, such as rows spanning both columns, give a null label and are
        // left alone.
        auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)
                                                ? form->itemAt(row, QFormLayout::LabelRole)->widget()
                                                : nullptr);
        QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
        if (label && field && field->widget())
            field->widget()->setAccessibleName(label->text());
    }
}

} // namespace kq

#include "settings/CMultiLanguage.h"
#include "settings/SpecialStrings.h"

#include <QLayout>
#include <QRegularExpression>
#include <QWidget>

namespace kq {

QString withoutMnemonic(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    // A '&' with a following character is dropped and that character kept, so "&&" gives one '&';
    // a trailing '&' stays.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    // A Chinese text carries its letter as "(&W)": drop the empty brackets left behind.
    static const QRegularExpression letter(QStringLiteral(R"(\(\w\))"));
    // After the marks go, "Find(&W):" reads "Find(W):" and the pattern removes "(W)"; it removes
    // every bracketed single word character, so it runs only when the text had "(&".
    if (text.contains(QLatin1String("(&")))
        plain.remove(letter);
    return plain;
}

void growToFitText(QWidget* dialog)
{
    // Activating first makes the size queries below see the new text.
    if (QLayout* layout = dialog->layout())
        layout->activate();
    const int height =
        dialog->hasHeightForWidth() ? dialog->heightForWidth(dialog->width()) : dialog->sizeHint().height();
    if (height > dialog->height())
        dialog->resize(dialog->width(), height);
}

QString editorText(const CMultiLanguage& texts, const char* key)
{
    const QString text = specialString(&texts, key);
    return text.isEmpty() ? englishText(key) : text;
}

} // namespace kq
