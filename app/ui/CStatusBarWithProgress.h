#pragma once

#include <QStatusBar>

class QLabel;
class QProgressBar;

namespace kq {

/// The main window's status bar: four panes (prompt with the progress bar to the right of its text,
/// result or connection text, buffer checksum, clock) and the progress bar (range 0..100, hidden
/// until shown). A ProgressMirror, when set, repeats the progress outside the window (the desktop's
/// launcher entry). Used on the user-interface thread only.
class CStatusBarWithProgress : public QStatusBar
{
    Q_OBJECT

public:
    enum Pane
    {
        PromptPane = 0,
        ResultPane = 1,
        ChecksumPane = 2,
        ClockPane = 3,
    };
    static constexpr int kProgressBarId = 17234;
    static constexpr int kResultPaneWidth = 260;
    static constexpr int kChecksumPaneWidth = 120;
    static constexpr int kClockPaneWidth = 60;

    /// Something outside the window that shows the progress too.
    class ProgressMirror
    {
    public:
        virtual ~ProgressMirror() = default;
        virtual void setProgressVisible(bool visible) = 0;
        virtual void setProgressValue(int percent) = 0;
    };

    explicit CStatusBarWithProgress(QWidget* parent = nullptr);
    ~CStatusBarWithProgress() override;

    void setMirror(ProgressMirror* mirror);

    /// The pane's text, shown as plain text; placeProgress afterwards when replace is set.
    void setPaneText(int pane, const QString& text, bool replace = false);
    QString paneText(int pane) const;
    QLabel* pane(int pane) const;

    /// Shows or hides the progress bar; nothing when it already is so.
    void showProgress(bool show);
    bool progressShown() const { return m_shown; }
    /// Sets the position in percent (clamped to 0..100) and returns the previous one.
    int setProgress(int percent);
    int progress() const;
    QProgressBar* progressBar() const { return m_progress; }
    /// Puts the progress bar to the right of the prompt pane's text, over the rest of that pane.
    void placeProgress();
    /// How many times placeProgress has moved the bar (for tests of the show rule).
    int placeCount() const { return m_placeCount; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_panes[4] = {};
    QProgressBar* m_progress = nullptr;
    ProgressMirror* m_mirror = nullptr;
    bool m_shown = false;
    int m_placeCount = 0;
};

} // namespace kq
