/*
 * Applies language texts to widgets, menus and toolbars. Each element is matched by the number
 * stored as a dynamic property through setControlId and read back by controlId. Dialogs recurse
 * through their child widgets. Menus recurse through drop-downs, keyed by position. Toolbar
 * actions also take a tooltip from a parallel section. A missing or empty text always leaves the
 * current one in place, and texts are set as plain text.
 */
#include "settings/ui/InterfaceTranslation.h"

#include "settings/CMultiLanguage.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QTextDocument>
#include <QWidget>

namespace kq {

namespace {

/// A tooltip holds at most this many characters.
constexpr qsizetype kMaxTooltip = 159;

// For section IDD_140, a child with number 2 looks up key "IDD_140_2". The walk is depth-first
// over direct children.
void translateChildren(QWidget* parent, const CMultiLanguage& texts, const QString& section)
{
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget)
            continue;
        // Skipping here also skips the page's whole subtree, because recursion happens only
        // further down.
        if (widget->property(kDialogNumberProperty).isValid())
            continue; // a page of its own, translated by its owner
        const int id = controlId(widget);
        if (id >= 0) {
            const QString text =
                texts.languageString(section, section + QLatin1Char('_') + QString::number(id));
            if (!text.isEmpty())
                setControlText(widget, text);
        }
        // Widgets without a number are still searched, so numbered controls inside plain
        // containers are reached.
        translateChildren(widget, texts, section);
    }
}

void translateSection(QWidget* dialog, const CMultiLanguage& texts, const QString& section)
{
    const QString title = texts.languageString(section, section + QLatin1String("_Title"));
    if (!title.isEmpty())
        dialog->setWindowTitle(title);
    translateChildren(dialog, texts, section);
}

void translateMenuItems(QMenu* menu, const CMultiLanguage& texts, const QString& section, const QString& key)
{
    const QList<QAction*> actions = menu->actions();
    // Positions count separators as well. For example, a drop-down that follows one command and
    // one separator is at position 2.
    for (qsizetype position = 0; position < actions.size(); ++position) {
        QAction* action = actions[position];
        if (action->isSeparator())
            continue;
        // Drop-downs nest their keys by position. For example, the fourth action inside top-level
        // drop-down 0 of section MENU_129 uses "MENU_129_0_3".
        if (QMenu* sub = action->menu()) {
            const QString subKey = key + QLatin1Char('_') + QString::number(position);
            const QString text = menuItemLabel(texts.languageString(section, subKey));
            if (!text.isEmpty())
                action->setText(text);
            translateMenuItems(sub, texts, section, subKey);
            continue;
        }
        // Commands are keyed by their number at any depth, not by their position.
        const int id = controlId(action);
        if (id < 0)
            continue;
        const QString text =
            menuItemLabel(texts.languageString(section, section + QLatin1Char('_') + QString::number(id)));
        if (!text.isEmpty())
            action->setText(text);
    }
}

} // namespace

void setControlId(QObject* object, int id)
{
    object->setProperty(kControlIdProperty, id);
}

int controlId(const QObject* object)
{
    bool ok = false;
    // A missing property fails the conversion and gives -1, so 0 remains a valid number.
    const int id = object->property(kControlIdProperty).toInt(&ok);
    return ok ? id : -1;
}

QString plainToolTip(const QString& text)
{
    // The text is cut before the markup test, so escaping applies to exactly what is shown.
    // Escaping and the wrapper can make the result longer than the limit.
    const QString shown = text.left(kMaxTooltip);
    if (!Qt::mightBeRichText(shown))
        return shown;
    // pre-wrap keeps the text's spaces and line breaks as plain text would show them.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + shown.toHtmlEscaped() +
           QStringLiteral("</p>");
}

QLabel* makeLabel(const QString& text, int id, const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setObjectName(QLatin1String(name));
    setControlId(label, id);
    return label;
}

bool setControlText(QWidget* widget, const QString& text)
{
    // A check box is a QAbstractButton, so it takes the button branch. A top-level line edit is
    // still handled by the line edit branch. translateChildren ignores a false result.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(text);
    } else if (widget->isWindow()) {
        widget->setWindowTitle(text);
    } else {
        return false;
    }
    return true;
}

void translateDialog(QWidget* dialog, const CMultiLanguage& texts, int dialogNumber)
{
    // For example, 140 becomes section "IDD_140".
    translateSection(dialog, texts, QStringLiteral("IDD_%1").arg(dialogNumber));
}

void translateDialog(QWidget* dialog, const CMultiLanguage& texts, const QString& name)
{
    translateSection(dialog, texts, QStringLiteral("IDD_") + name);
}

QString menuItemLabel(const QString& text)
{
    // "Save\tCtrl+S" becomes "Save". A text with no tab is returned untrimmed.
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    return tab < 0 ? text : text.left(tab).trimmed();
}

void translateMenu(QMenuBar* menuBar, const CMultiLanguage& texts, int menuNumber)
{
    const QString section = QStringLiteral("MENU_%1").arg(menuNumber);
    const QList<QAction*> actions = menuBar->actions();
    for (qsizetype position = 0; position < actions.size(); ++position) {
        QAction* action = actions[position];
        // Only drop-downs on the bar are translated; plain actions on the bar are skipped.
        QMenu* sub = action->menu();
        if (!sub)
            continue;
        const QString key = section + QLatin1Char('_') + QString::number(position);
        const QString text = menuItemLabel(texts.languageString(section, key));
        if (!text.isEmpty())
            action->setText(text);
        translateMenuItems(sub, texts, section, key);
    }
}

void translateMenu(QMenu* menu, const CMultiLanguage& texts, int menuNumber)
{
    const QString section = QStringLiteral("MENU_%1").arg(menuNumber);
    // The section itself serves as the root key, so this menu's drop-downs use
    // "MENU_<number>_<pos>".
    translateMenuItems(menu, texts, section, section);
}

void translateToolbar(QToolBar* toolBar, const CMultiLanguage& texts)
{
    const QString section = QStringLiteral("TOOLBAR_130");
    const QString tipSection = QStringLiteral("TOOLBAR_130_TIP");
    for (QAction* action : toolBar->actions()) {
        if (action->isSeparator())
            continue;
        const int id = controlId(action);
        if (id < 0)
            continue;
        const QString key = section + QLatin1Char('_') + QString::number(id);
        const QString text = texts.languageString(section, key);
        if (!text.isEmpty())
            action->setText(text);
        // The tooltip uses the same key, "TOOLBAR_130_<number>", but is looked up in section
        // TOOLBAR_130_TIP.
        const QString tip = texts.languageString(tipSection, key);
        if (!tip.isEmpty())
            action->setToolTip(plainToolTip(tip));
    }
}

} // namespace kq
