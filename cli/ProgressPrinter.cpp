#include "cli/ProgressPrinter.h"

#include "app/StatusText.h"
#include "cli/TerminalText.h"

#include <atomic>
#include <cstdio>

namespace kq::cli {
namespace {

std::atomic<ProgressPrinter*> g_active{nullptr};
QtMessageHandler g_previousHandler = nullptr;

void endBarThenLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    ProgressPrinter::endActiveLine();
    // The library's warnings quote file and chip names.
    if (g_previousHandler)
        g_previousHandler(type, context, terminalText(message, LineBreaks::Keep));
}

} // namespace

void installProgressAwareMessageHandler()
{
    g_previousHandler = qInstallMessageHandler(endBarThenLog);
}

void ProgressPrinter::endActiveLine()
{
    if (ProgressPrinter* p = g_active.load())
        p->endLine();
}

ProgressPrinter::ProgressPrinter(bool terminal, const CMultiLanguage* texts, QObject* parent)
    : QObject(parent), m_err(stderr), m_texts(texts), m_terminal(terminal)
{
    m_err.setEncoding(QStringConverter::Utf8);
    g_active = this;
}

void ProgressPrinter::report(ProgressStage stage, quint64 done, quint64 total)
{
    if (stage != m_stage) {
        m_stage = stage;
        if (stage == ProgressStage::Idle) {
            showProgress(false);
            return;
        }
        // The firmware's read-back keeps the bar of its write and changes only the words.
        const bool sameBar = stage == ProgressStage::FirmwareVerify && m_visible;
        if (!sameBar)
            showProgress(false);
        showText(1, stageText(stage, m_texts));
        showProgress(true);
    }
    if (stage != ProgressStage::Idle)
        setProgress(progressPercent(stage, done, total));
}

ProgressPrinter::~ProgressPrinter()
{
    ProgressPrinter* self = this;
    g_active.compare_exchange_strong(self, nullptr);
    endLine();
}

void ProgressPrinter::showText(int pane, const QString& text)
{
    if (pane != 1)
        return;
    m_text = terminalText(text);
    m_percent = -1;
    m_lastTenth = 0;
    if (!m_terminal) {
        m_err << m_text << '\n';
        m_err.flush();
    }
}

void ProgressPrinter::showProgress(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    if (!visible)
        endLine();
}

void ProgressPrinter::setProgress(int percent)
{
    if (!m_visible || percent == m_percent)
        return;
    if (m_terminal) {
        // The finish of a step sets 0 just before hiding the bar: keep the last drawn figure
        // rather than drawing an empty bar behind a full one.
        if (percent == 0 && m_percent > 0)
            return;
        m_percent = percent;
        draw();
        return;
    }
    m_percent = percent;
    // Plain output (a log, a pipe): one line per ten percent is enough.
    if (percent / 10 != m_lastTenth) {
        m_lastTenth = percent / 10;
        if (percent > 0) {
            m_err << m_text << ' ' << percent << "%\n";
            m_err.flush();
        }
    }
}

void ProgressPrinter::draw()
{
    const QMutexLocker lock(&m_mutex);
    constexpr int kWidth = 40;
    const int filled = qBound(0, m_percent, 100) * kWidth / 100;
    m_err << '\r' << m_text << " [" << QString(filled, QLatin1Char('#'))
          << QString(kWidth - filled, QLatin1Char(' ')) << "] "
          << QString::number(m_percent).rightJustified(3) << '%';
    m_err.flush();
    m_lineOpen = true;
}

void ProgressPrinter::endLine()
{
    const QMutexLocker lock(&m_mutex);
    if (m_lineOpen) {
        m_err << '\n';
        m_err.flush();
        m_lineOpen = false;
    }
}

} // namespace kq::cli
