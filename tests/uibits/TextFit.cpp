/*
 * Finds texts in a widget tree that do not fit where they are drawn. clippedTexts() first lets
 * pending layouts run, then collect() walks the top widget and its visible descendants and hands
 * each one to a Collector. The Collector measures the room the style gives each kind of control
 * against what its text or widest input needs, and also reports controls cut by the widgets they
 * sit in. Each page that a stacked widget is not showing is switched to, measured and switched
 * back. expectTextsFit() turns each finding into a non-fatal test failure.
 */
#include "uibits/TextFit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace kq::test {
namespace {

// Walks from w up to top and prepends every non-empty object name except Qt's internal "qt_" ones,
// so the path reads outermost first. An unnamed w adds its class name at the end. Example: dialog
// "settings", group "port", unnamed line edit gives "settings/port/QLineEdit". The walk also stops
// at the outermost parent when top is not an ancestor.
QString controlName(const QWidget* w, const QWidget* top)
{
    QStringList names;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        const QString name = p->objectName();
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")))
            names.prepend(name);
        if (p == top)
            break;
    }
    if (w->objectName().isEmpty())
        names << QLatin1String(w->metaObject()->className());
    return names.join(QLatin1Char('/'));
}

// Keeps top and the output list by reference, so both must outlive it. Findings are only appended
// to the list.
class Collector
{
public:
    Collector(const QWidget* top, QList<ClippedText>& out) : m_top(top), m_out(out) {}

    // Label comes first and QAbstractButton covers check boxes, radio buttons and tool buttons.
    // Each widget gets at most one type-specific measure, while cutOff runs for every widget.
    void widget(QWidget* w)
    {
        if (auto* label = qobject_cast<QLabel*>(w))
            this->label(label);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            this->button(button);
        else if (auto* box = qobject_cast<QComboBox*>(w))
            comboBox(box);
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            lineEdit(edit);
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            groupBox(group);
        else if (auto* bar = qobject_cast<QTabBar*>(w))
            tabBar(bar);
        // Also for a group box: a title can be cut by the widget the box sits in.
        cutOff(w);
    }

private:
    // Appends only when needed is strictly larger than room, so an exact fit passes.
    void report(const QWidget* w, const QString& text, int needed, int room)
    {
        if (needed > room)
            m_out.push_back({controlName(w, m_top), text, needed, room});
    }

    /// A control whose text is cut because the widget it sits in is smaller than it.
    void cutOff(QWidget* w)
    {
        if (!hasText(w))
            return;
        const QRect own = w->rect();
        QRect seen = own;
        const QWidget* p = w;
        QPoint at(0, 0);
        while (p != m_top && p->parentWidget()) {
            at += p->pos();
            const QWidget* parent = p->parentWidget();
            seen &= parent->rect().translated(-at);
            if (qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()))
                break;
            p = parent;
        }
        if (seen.width() < own.width() - 1 || seen.height() < own.height() - 1) {
            m_out.push_back({controlName(w, m_top) + QLatin1String(" (cut off by the widget it sits in)"),
                             shownText(w), own.width(), seen.width()});
        }
    }

    // Follows the same order of types as widget(). A combo box gives only its current text, and
    // other widgets give an empty string.
    static QString shownText(const QWidget* w)
    {
        if (auto* label = qobject_cast<const QLabel*>(w))
            return label->text();
        if (auto* button = qobject_cast<const QAbstractButton*>(w))
            return button->text();
        if (auto* box = qobject_cast<const QComboBox*>(w))
            return box->currentText();
        if (auto* edit = qobject_cast<const QLineEdit*>(w))
            return edit->text();
        if (auto* group = qobject_cast<const QGroupBox*>(w))
            return group->title();
        return {};
    }
    // Line edits and combo boxes count even when empty. Other widgets count only when shownText()
    // is non-empty.
    static bool hasText(const QWidget* w)
    {
        if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w))
            return true;
        return !shownText(w).isEmpty();
    }

    // The room is contentsRect() less the margin on every side, and less a positive indent on the
    // left. Rich text is laid out in a QTextDocument with the label's font and no document margin.
    // With word wrap, both the wrapped height and the ideal width are checked, since a single word
    // can be wider than the line. The mnemonic flag is set only when there is a buddy, because
    // only then is '&' drawn as an underline and not as a character.
    void label(QLabel* label)
    {
        const QString text = label->text();
        if (text.isEmpty())
            return;
        const int margin = label->margin();
        QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        if (label->indent() > 0)
            room.adjust(label->indent(), 0, 0, 0);
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        if (rich) {
            QTextDocument doc;
            doc.setDefaultFont(label->font());
            doc.setDocumentMargin(0);
            doc.setHtml(text);
            if (label->wordWrap()) {
                doc.setTextWidth(room.width());
                report(label, doc.toPlainText(), int(doc.size().height()), room.height());
                report(label, doc.toPlainText(), int(doc.idealWidth()), room.width());
            } else {
                report(label, doc.toPlainText(), int(doc.idealWidth()), room.width());
                report(label, doc.toPlainText(), int(doc.size().height()), room.height());
            }
            return;
        }
        const QFontMetrics fm(label->font());
        const int mnemonic = label->buddy() ? Qt::TextShowMnemonic : 0;
        if (label->wordWrap()) {
            const QRect needed =
                fm.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap | mnemonic, text);
            report(label, text, needed.height(), room.height());
            report(label, text, needed.width(), room.width());
            return;
        }
        const QSize needed = fm.size(mnemonic, text);
        report(label, text, needed.width(), room.width());
        report(label, text, needed.height(), room.height());
    }

    // The needed width is the text with '&' taken as a mnemonic, plus the icon and 4 px. An
    // icon-only tool button is skipped, and other tool buttons compare their sizeHint() width to
    // their actual width. Push, check and radio buttons instead ask the style for their contents
    // rect, with a menu indicator added for a push button that has a menu.
    void button(QAbstractButton* button)
    {
        const QString text = button->text();
        if (text.isEmpty())
            return;
        const QFontMetrics fm(button->font());
        const int textWidth = fm.size(Qt::TextShowMnemonic, text).width();
        const int iconWidth = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        if (auto* tool = qobject_cast<QToolButton*>(button)) {
            if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
                return;
            report(button, text, tool->sizeHint().width(), tool->width());
            return;
        }
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = text;
        opt.icon = button->icon();
        opt.iconSize = button->iconSize();
        QStyle::SubElement contents = QStyle::SE_PushButtonContents;
        if (qobject_cast<QCheckBox*>(button))
            contents = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<QRadioButton*>(button))
            contents = QStyle::SE_RadioButtonContents;
        int extra = iconWidth;
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            if (push->menu()) {
                opt.features |= QStyleOptionButton::HasMenu;
                extra += button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, button);
            }
            if (push->isFlat())
                opt.features |= QStyleOptionButton::Flat;
        }
        const QRect room = button->style()->subElementRect(contents, &opt, button);
        report(button, text, textWidth + extra, room.width());
    }

    // The option is filled with the combo box's own editable, frame and icon-size settings so the
    // style returns the same edit-field rect it paints into.
    static QRect comboTextArea(QComboBox* box)
    {
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        opt.editable = box->isEditable();
        opt.frame = box->hasFrame();
        opt.iconSize = box->iconSize();
        opt.subControls = QStyle::SC_All;
        // The label is drawn one pixel in from either side of the edit field.
        return box->style()
            ->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box)
            .adjusted(1, 0, -1, 0);
    }

    // Every item is measured, not only the current one, since any can be selected. An editable box
    // also checks typed text that matches no item.
    void comboBox(QComboBox* box)
    {
        const QRect area = comboTextArea(box);
        const QFontMetrics fm(box->font());
        for (int i = 0; i < box->count(); ++i) {
            const QString text = box->itemText(i);
            const int iconWidth = box->itemIcon(i).isNull() ? 0 : box->iconSize().width() + 4;
            report(box, text, fm.horizontalAdvance(text) + iconWidth, area.width());
        }
        if (box->isEditable() && box->findText(box->currentText()) < 0)
            report(box, box->currentText(), fm.horizontalAdvance(box->currentText()), area.width());
    }

    /// The widest input the box is made for: as many of the widest digit as its validator lets
    /// through, or as its length allows when it checks its input otherwise (hexadecimal fields).
    static QString widestInput(const QLineEdit* edit)
    {
        const QValidator* validator = edit->validator();
        if (!validator)
            return {};
        const QFontMetrics fm(edit->font());
        const auto widest = [&fm](const QString& set) {
            QChar best = set.front();
            for (QChar c : set) {
                if (fm.horizontalAdvance(c) > fm.horizontalAdvance(best))
                    best = c;
            }
            return best;
        };
        if (auto* numbers = qobject_cast<const QIntValidator*>(validator)) {
            const qint64 largest = std::max(qAbs(qint64(numbers->bottom())), qAbs(qint64(numbers->top())));
            const int digits = int(QString::number(largest).size());
            return QString(numbers->bottom() < 0 ? QStringLiteral("-") : QString()) +
                   QString(digits, widest(QStringLiteral("0123456789")));
        }
        if (edit->maxLength() > 64)
            return {};
        return QString(edit->maxLength(), widest(QStringLiteral("0123456789ABCDEF")));
    }

    // The frame option is rebuilt so the style returns the contents rect QLineEdit uses, and the
    // text margins are removed from it. need() adds one pixel for the cursor. Echo modes other
    // than Normal skip the current text, since it is not shown as typed. The widest input is
    // checked even when the box is empty.
    void lineEdit(QLineEdit* edit)
    {
        QStyleOptionFrame opt;
        opt.initFrom(edit);
        opt.rect = edit->contentsRect();
        opt.lineWidth =
            edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
        opt.midLineWidth = 0;
        opt.state |= QStyle::State_Sunken;
        QRect area = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
        area = area.marginsRemoved(edit->textMargins());
        // QLineEdit keeps two pixels on either side, and one more for the cursor after the text.
        const int room = area.width() - 2 * 2;
        const QFontMetrics fm(edit->font());
        const auto need = [&fm](const QString& s) { return fm.horizontalAdvance(s) + 1; };
        const QString shown = edit->echoMode() == QLineEdit::Normal ? edit->text() : QString();
        if (!shown.isEmpty())
            report(edit, shown, need(shown), room);
        if (const QString widest = widestInput(edit); !widest.isEmpty())
            report(edit, widest, need(widest), room);
    }

    // needed is the label's right edge plus one. Example: a label rect ending at x 219 needs 220
    // px, reported when the box is narrower.
    void groupBox(QGroupBox* box)
    {
        if (box->title().isEmpty())
            return;
        QStyleOptionGroupBox opt;
        opt.initFrom(box);
        opt.text = box->title();
        opt.lineWidth = 1;
        opt.midLineWidth = 0;
        opt.textAlignment = box->alignment();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (box->isCheckable())
            opt.subControls |= QStyle::SC_GroupBoxCheckBox;
        if (box->isFlat())
            opt.features |= QStyleOptionFrame::Flat;
        // The style places the title at its full width: a title wider than the box runs past its edge.
        const QRect label =
            box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
        report(box, box->title(), label.right() + 1, box->width());
    }

    // For each visible, non-empty tab, the text, icon and the style's horizontal space go through
    // sizeFromContents and are compared with the tab's rect. The tab's end is also compared with
    // the bar's width.
    void tabBar(QTabBar* bar)
    {
        const QFontMetrics fm(bar->font());
        for (int i = 0; i < bar->count(); ++i) {
            const QString text = bar->tabText(i);
            if (text.isEmpty() || !bar->isTabVisible(i))
                continue;
            QStyleOptionTab opt;
            opt.initFrom(bar);
            opt.text = text;
            opt.shape = bar->shape();
            const int hspace = bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &opt, bar);
            const int iconWidth = bar->tabIcon(i).isNull() ? 0 : bar->iconSize().width() + 4;
            const QSize contents(fm.size(Qt::TextShowMnemonic, text).width() + iconWidth + hspace,
                                 fm.height());
            const QSize needed = bar->style()->sizeFromContents(QStyle::CT_TabBarTab, &opt, contents, bar);
            const QRect rect = bar->tabRect(i);
            report(bar, text, needed.width(), rect.width());
            // A tab pushed past the bar's end (behind its scroll buttons) cannot be read either.
            report(bar, text, rect.right() + 1, bar->width());
        }
    }

    // Upper end of the parent walks in controlName() and cutOff().
    const QWidget* m_top;
    QList<ClippedText>& m_out;
};

// Visits root and all its descendants. Separate windows other than top are skipped. Widgets hidden
// relative to top are skipped too. When top is visible, widgets that are not actually shown are
// skipped as well, while a top that is not yet shown is judged by isVisibleTo() alone.
void collect(QWidget* root, const QWidget* top, QList<ClippedText>& out)
{
    Collector collector(top, out);
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (w->isWindow() && w != top)
            continue; // a dialog or menu of its own
        if (!w->isVisibleTo(const_cast<QWidget*>(top)) || (w != top && !w->isVisible() && top->isVisible()))
            continue;
        collector.widget(w);
    }
}

// Posted layout requests are sent several times, so requests posted while earlier ones were
// handled are also run before the remaining events are processed.
void settle()
{
    // Pages shown for the first time lay themselves out on the next turn of the event loop.
    for (int i = 0; i < 3; ++i)
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
}

} // namespace

// Stacked widgets include those inside tab widgets. Only the page that was just switched to is
// collected again, so controls outside the stack are reported once. Each stack gets its original
// index back, which leaves the window as it was found.
QList<ClippedText> clippedTexts(QWidget* top)
{
    QList<ClippedText> out;
    settle();
    collect(top, top, out);
    // The pages a tab widget or stacked widget does not show now are looked at in turn.
    for (QStackedWidget* stack : top->findChildren<QStackedWidget*>()) {
        if (!stack->isVisibleTo(top))
            continue;
        const int shown = stack->currentIndex();
        for (int i = 0; i < stack->count(); ++i) {
            if (i == shown)
                continue;
            stack->setCurrentIndex(i);
            settle();
            collect(stack->widget(i), top, out);
        }
        stack->setCurrentIndex(shown);
        settle();
    }
    return out;
}

// One non-fatal failure per finding, so a single run lists every clipped text, each with its
// language, control path and pixel counts.
void expectTextsFit(QWidget* top, const QString& language)
{
    for (const ClippedText& c : clippedTexts(top)) {
        ADD_FAILURE() << language.toStdString() << ": " << c.control.toStdString() << " \""
                      << c.text.toStdString() << "\" needs " << c.needed << " px, has " << c.room;
    }
}

} // namespace kq::test
