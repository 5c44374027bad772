#pragma once

#include "link/Progress.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QTextStream>

namespace kq {
class CMultiLanguage;
}

namespace kq::cli {

/// Makes every Qt log message end an open progress bar line first, so that a warning never runs
/// into the bar on a terminal.
void installProgressAwareMessageHandler();

/// Shows an operation's progress on stderr: a redrawn bar on a terminal, plain lines otherwise
/// (one line per change of the text or of the whole percent).
class ProgressPrinter : public QObject
{
    Q_OBJECT

public:
    /// texts names the stages (null: English).
    explicit ProgressPrinter(bool terminal, const CMultiLanguage* texts = nullptr, QObject* parent = nullptr);
    ~ProgressPrinter() override;

    bool isVisible() const { return m_visible; }

public slots:
    /// A progress report of the core: a new stage shows its name, Idle ends the bar.
    void report(kq::ProgressStage stage, quint64 done, quint64 total);
    void showText(int pane, const QString& text);
    void showProgress(bool visible);
    void setProgress(int percent);
    /// Ends a bar line so that the next output starts on a line of its own.
    void endLine();

    /// Ends the bar line of the printer that is showing one, from any thread.
    static void endActiveLine();

private:
    void draw();

    QMutex m_mutex; ///< a log message from another thread may end the line
    QTextStream m_err;
    const CMultiLanguage* m_texts;
    ProgressStage m_stage = ProgressStage::Idle;
    bool m_terminal;
    bool m_visible = false;
    bool m_lineOpen = false;
    QString m_text;
    int m_percent = -1;
    int m_lastTenth = 0;
};

} // namespace kq::cli
