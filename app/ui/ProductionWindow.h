#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

namespace kq {

class CMultiLanguage;
class ProductionRun;
struct PartOutcome;

/// The figures of a production run the window shows, kept apart from the widgets: counts, yield,
/// parts per hour and the last parts.
class ProductionTally
{
public:
    struct Line
    {
        QString time; ///< local time of day the part ended, "HH:mm:ss"
        QString serial;
        QString result; ///< "pass", "fail" or "cancelled"
        QString text;
    };
    static constexpr std::size_t kLastLines = 10;

    /// A part ended at time of day time.
    void add(const PartOutcome& outcome, const QString& time);

    int passed() const { return m_passed; }
    int failed() const { return m_failed; }
    int parts() const { return m_passed + m_failed; }
    /// Good parts in percent of all parts, one decimal ("97.5"); empty before the first part.
    QString yieldText() const;
    /// Parts per hour over elapsedMs since the first part started, rounded; nullopt before the first
    /// part ended or when no time has passed.
    std::optional<long long> partsPerHour(qint64 elapsedMs) const;
    /// The last parts, newest first.
    const std::deque<Line>& lastLines() const { return m_lines; }

private:
    int m_passed = 0;
    int m_failed = 0; ///< failed and cancelled parts
    std::deque<Line> m_lines;
};

/// Opens the question leaving production mode asks ("Leave production mode?", No the default) as
/// a child of parent, with parent's title, without a nested event loop: the run's signals keep
/// coming while it is open. answered(yes) runs once it is answered; the box deletes itself.
QMessageBox* openLeaveQuestion(QWidget* parent, const QString& objectName, const CMultiLanguage* texts,
                               std::function<void(bool yes)> answered);

/// Production mode: a large PASS / FAIL panel, counts of good and failed parts, yield, parts per
/// hour, the next serial and the last log lines; Enter or Space programs the next part, Stop
/// cancels it, and leaving asks first. Drives a prepared ProductionRun, which it does not own.
///
/// Everything comes from the run's signals: the window never waits on the store or the programmer.
/// Leaving while a part runs stops the part first and closes once it has ended. A store that cannot
/// be written stops production: its reason is shown on the panel and Next part stays disabled.
class ProductionWindow : public QDialog
{
    Q_OBJECT

public:
    enum ControlId
    {
        IdPanel = 1400,
        IdPanelDetail = 1401,
        IdGoodLabel = 1402,
        IdGood = 1403,
        IdFailedLabel = 1404,
        IdFailed = 1405,
        IdYieldLabel = 1406,
        IdYield = 1407,
        IdRateLabel = 1408,
        IdRate = 1409,
        IdNextSerialLabel = 1410,
        IdNextSerial = 1411,
        IdCurrentLabel = 1412,
        IdCurrent = 1413,
        IdProgress = 1414,
        IdLastParts = 1415,
        IdNext = 1416,
        IdStop = 1417,
        IdLeave = 1418,
        IdKeysHint = 1419,
    };
    static constexpr int kDialogNumber = 170;

    /// What the panel shows.
    enum class PanelState
    {
        Preparing,
        Ready,
        Busy,
        Pass,
        Fail,
        Stopped, ///< the store failed or the run could not be prepared: production cannot go on
    };

    ProductionWindow(ProductionRun& run, const QString& projectName, const CMultiLanguage* texts,
                     QWidget* parent = nullptr);
    ~ProductionWindow() override;

    PanelState panelState() const { return m_state; }
    const ProductionTally& tally() const { return m_tally; }

    /// Programs the next part (Enter, Space, Next part); false when the run cannot start one now.
    bool nextPart();
    /// Cancels the running part (Stop, Esc while a part runs).
    void stopPart();

    /// Leaving asks first (close button, Esc when idle, the window's close): these end in the
    /// question, and the dialog closes only once it was answered Yes.
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString text(const char* key, const QString& english) const;
    void askToLeave();
    void leaveNow();
    void onPrepared(bool ok, const QString& error);
    void onPartStarted(const QString& serial);
    void onPartFinished(const PartOutcome& outcome);
    void onStoreFailed(const QString& error);
    void onProgress(int percent);
    void setPanel(PanelState state, const QString& detail);
    void refreshFigures();
    void updateButtons();

    ProductionRun& m_run;
    const CMultiLanguage* m_texts;
    PanelState m_state = PanelState::Preparing;
    ProductionTally m_tally;
    QElapsedTimer m_sinceFirstPart;
    bool m_stopped = false;        ///< storeFailed or a failed preparation: no part starts again
    bool m_leaveConfirmed = false; ///< the user answered Yes: done() closes
    bool m_leaveAfterPart = false; ///< closes once the running part has ended

    QLabel* m_panel;
    QLabel* m_panelDetail;
    QLabel* m_good;
    QLabel* m_failed;
    QLabel* m_yield;
    QLabel* m_rate;
    QLabel* m_nextSerial;
    QLabel* m_current;
    QProgressBar* m_progress;
    QTableWidget* m_lastParts;
    QPushButton* m_next;
    QPushButton* m_stop;
    QPushButton* m_leave;
    QTimer* m_tick;
    /// Each figure's caption and value: a screen reader hears both as the value's name.
    std::vector<std::pair<QLabel*, QLabel*>> m_figures;
    QDialog* m_question = nullptr; ///< the open "Leave production mode?" question
};

} // namespace kq
