#pragma once

#include <QObject>
#include <QString>
#include <QTextStream>

namespace kq::cli {

/// Shows an operation's progress on stderr: a redrawn bar on a terminal, plain lines otherwise
/// (one line per change of the text or of the whole percent).
class ProgressPrinter : public QObject
{
    Q_OBJECT

public:
    explicit ProgressPrinter(bool terminal, QObject* parent = nullptr);
    ~ProgressPrinter() override;

    bool isVisible() const { return m_visible; }

public slots:
    void showText(int pane, const QString& text);
    void showProgress(bool visible);
    void setProgress(int percent);
    /// Ends a bar line so that the next output starts on a line of its own.
    void endLine();

private:
    void draw();

    QTextStream m_err;
    bool m_terminal;
    bool m_visible = false;
    bool m_lineOpen = false;
    QString m_text;
    int m_percent = -1;
    int m_lastTenth = 0;
};

} // namespace kq::cli
