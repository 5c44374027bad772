#pragma once

#include <QString>

class QLabel;
class QMenu;
class QMenuBar;
class QObject;
class QToolBar;
class QWidget;

namespace kq {

class CMultiLanguage;

/// Window texts go by number: every dialog, control, menu item and toolbar button carries its
/// number as the property kControlIdProperty, and the language file's keys are built from those
/// numbers ("IDD_102_1104", "MENU_129_32806", "TOOLBAR_130_32785"). Texts from a language file are
/// shown as plain text, never as markup.
inline constexpr char kControlIdProperty[] = "kqId";

/// Gives object its number.
void setControlId(QObject* object, int id);
/// The number object carries, or -1.
int controlId(const QObject* object);

/// A plain-text label carrying its number and object name, as every window builds its labels.
QLabel* makeLabel(const QString& text, int id, const char* name, QWidget* parent);

/// Sets a widget's visible text as plain text, whatever kind of widget it is (label, button, check
/// box, group box, line edit, window caption for a top-level widget). Returns false for a widget
/// that shows no text.
bool setControlText(QWidget* widget, const QString& text);

/// A tooltip or message text from a language file, made safe to show: Qt would take a text that
/// looks like markup as rich text, so such a text is escaped.
QString plainToolTip(const QString& text);

/// Section "IDD_<number>": key "<section>_Title" becomes the caption of dialog, then every widget
/// inside dialog that carries a number takes the text of key "<section>_<number>". Missing keys and
/// empty values leave a text as it is. Widgets inside a nested widget that carries its own dialog
/// number (a page, property kDialogNumberProperty) are left to that page's own translation.
void translateDialog(QWidget* dialog, const CMultiLanguage& texts, int dialogNumber);
/// The same for a panel known by name (section "IDD_<name>").
void translateDialog(QWidget* dialog, const CMultiLanguage& texts, const QString& name);

/// A widget that is translated as a dialog of its own carries its dialog number in this property.
inline constexpr char kDialogNumberProperty[] = "kqDialog";

/// A menu item's label from a language text: the part before a tab. The key after the tab is
/// the item's shortcut, which the program sets and Qt shows in a column of its own; in the text
/// it would end up in the item's accessible name.
QString menuItemLabel(const QString& text);

/// Section "MENU_<number>": a drop-down takes the key of its position (top level "<section>_<pos>",
/// inside another drop-down "<parent key>_<pos>"); a command takes "<section>_<command number>".
/// Only the label is taken (menuItemLabel): shortcuts stay as the program set them.
void translateMenu(QMenuBar* menuBar, const CMultiLanguage& texts, int menuNumber);
void translateMenu(QMenu* menu, const CMultiLanguage& texts, int menuNumber);

/// Section "TOOLBAR_130": every button that carries a command number takes the text of key
/// "TOOLBAR_130_<number>" as its label, and its tooltip from "TOOLBAR_130_TIP".
void translateToolbar(QToolBar* toolBar, const CMultiLanguage& texts);

} // namespace kq
