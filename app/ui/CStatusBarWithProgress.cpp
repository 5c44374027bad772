/*
 * Builds a status bar of four plain-text labels, a stretching prompt pane and three framed panes
 * with minimum widths on the right, and lays a progress bar over the prompt pane. placeProgress
 * positions the bar from the prompt's text width, and it runs again when the bar is shown, when
 * the prompt text changes while it is shown, and on resize. Visibility and the clamped value are
 * passed on to an optional ProgressMirror.
 */
#include "app/ui/CStatusBarWithProgress.h"

#include "settings/ui/InterfaceTranslation.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>

#include <algorithm>

namespace kq {

namespace {

/// Space between the prompt's text and the progress bar, in pixels.
constexpr int kProgressGap = 10;

// Listed in Pane enum order, so index i names pane i; each label's object name is this name plus
// "Pane", e.g. "ClockPane".
const char* const kPaneNames[] = {"Prompt", "Result", "Checksum", "Clock"};

} // namespace

CStatusBarWithProgress::CStatusBarWithProgress(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(true);
    // The prompt's 0 is never used: the prompt gets stretch 1 and takes the width the other panes
    // leave.
    const int widths[] = {0, kResultPaneWidth, kChecksumPaneWidth, kClockPaneWidth};
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(QString::fromLatin1(kPaneNames[i]) + QLatin1String("Pane"));
        // A screen reader reads a pane by its text, so the pane's name is its text; the
        // description says which pane it is.
        label->setAccessibleDescription(QString::fromLatin1(kPaneNames[i]));
        if (i == PromptPane) {
            addWidget(label, 1);
        } else {
            label->setMinimumWidth(widths[i]);
            label->setFrameShape(QFrame::StyledPanel);
            label->setFrameShadow(QFrame::Sunken);
            addPermanentWidget(label);
        }
        m_panes[i] = label;
    }
    // The bar is a child of the prompt pane and is placed by hand, so that it starts right after
    // the pane's text however long that is.
    m_progress = new QProgressBar(m_panes[PromptPane]);
    setControlId(m_progress, kProgressBarId);
    m_progress->setObjectName(QStringLiteral("Progress"));
    m_progress->setAccessibleName(QStringLiteral("Progress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setGeometry(0, 0, 100, 10);
    m_progress->hide();
}

CStatusBarWithProgress::~CStatusBarWithProgress() = default;

void CStatusBarWithProgress::setMirror(ProgressMirror* mirror)
{
    m_mirror = mirror;
    if (m_mirror)
        m_mirror->setProgressVisible(m_shown);
}

void CStatusBarWithProgress::setPaneText(int pane, const QString& text, bool replace)
{
    if (pane < 0 || pane > ClockPane)
        return;
    m_panes[pane]->setText(text);
    // The prompt's text decides where the bar starts, so the bar is placed again on every prompt
    // change while it is shown; for the other panes this happens only when replace asks for it.
    if (m_shown && (replace || pane == PromptPane))
        placeProgress();
}

QString CStatusBarWithProgress::paneText(int pane) const
{
    return pane >= 0 && pane <= ClockPane ? m_panes[pane]->text() : QString();
}

QLabel* CStatusBarWithProgress::pane(int pane) const
{
    return pane >= 0 && pane <= ClockPane ? m_panes[pane] : nullptr;
}

void CStatusBarWithProgress::showProgress(bool show)
{
    if (show == m_shown)
        return;
    m_shown = show;
    m_progress->setVisible(show);
    if (show)
        placeProgress();
    if (m_mirror)
        m_mirror->setProgressVisible(show);
}

int CStatusBarWithProgress::setProgress(int percent)
{
    const int previous = m_progress->value();
    // E.g. 150 is stored and mirrored as 100; the returned value is the bar's value before this
    // call.
    const int value = std::clamp(percent, 0, 100);
    m_progress->setValue(value);
    if (m_mirror)
        m_mirror->setProgressValue(value);
    return previous;
}

int CStatusBarWithProgress::progress() const
{
    return m_progress->value();
}

void CStatusBarWithProgress::placeProgress()
{
    QLabel* prompt = m_panes[PromptPane];
    const int textWidth = QFontMetrics(prompt->font()).horizontalAdvance(prompt->text());
    const QRect area = prompt->contentsRect();
    // The bar starts 10 px past the text but leaves at least 20 px of the area. Text 150 wide in a
    // 400 px area gives left 160 and width 240. In a 100 px area it gives left 80 and width 20. In
    // an area under 20 px, left is 0 and the width stays 20.
    const int left = std::min(textWidth + kProgressGap, std::max(0, area.width() - 20));
    m_progress->setGeometry(left, area.top() + 1, std::max(20, area.width() - left),
                            std::max(6, area.height() - 2));
    ++m_placeCount;
}

void CStatusBarWithProgress::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    if (m_shown)
        placeProgress();
}

} // namespace kq
