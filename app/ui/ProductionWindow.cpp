/*
 * Operator window for a production run on a single programmer: a large word on a coloured panel,
 * the figures (good, failed, yield, parts per hour, next serial, this part), a progress bar, the
 * last parts and the Next, Stop and Leave buttons. ProductionTally counts the outcomes and keeps
 * the newest lines. The window starts and stops parts through the run and follows it through its
 * prepared, partStarted, partFinished and storeFailed signals and the engine's progress. setPanel
 * records the state, and updateButtons derives the buttons from it together with the stopped,
 * leaving and question flags. Leaving always passes a yes/no question, and a running part is
 * stopped and finished before the window closes.
 */
#include "app/ui/ProductionWindow.h"

#include "app/OperationEngine.h"
#include "app/ProductionRun.h"
#include "settings/SpecialStrings.h"
#include "settings/CMultiLanguage.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace kq {

namespace {

// A bold value at one and a half times the font size that cannot be selected.
QLabel* valueLabel(int id, const char* name, QWidget* parent)
{
    QLabel* label = makeLabel(QString(), id, name, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.5);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

} // namespace

// Anything but a pass counts as failed, cancelled parts included.
void ProductionTally::add(const PartOutcome& outcome, const QString& time)
{
    if (outcome.passed())
        ++m_passed;
    else
        ++m_failed;
    // Newest first; a part without a serial gets an empty serial cell.
    m_lines.push_front({time, outcome.serial.value_or(QString()), outcome.result, outcome.text});
    // Only the newest kLastLines lines are kept; the oldest goes.
    if (m_lines.size() > kLastLines)
        m_lines.pop_back();
}

QString ProductionTally::yieldText() const
{
    // Empty when no part has been counted, which refreshFigures shows as "-".
    if (parts() == 0)
        return {};
    // One decimal place: 7 passed of 8 parts gives "87.5".
    return QString::number(100.0 * m_passed / parts(), 'f', 1);
}

std::optional<long long> ProductionTally::partsPerHour(qint64 elapsedMs) const
{
    // No rate before the first part or without elapsed time, which also keeps the division away
    // from zero.
    if (parts() == 0 || elapsedMs <= 0)
        return std::nullopt;
    // Rounded to the nearest whole part: 12 parts in 600000 ms gives 12 * 3600000 / 600000 = 72.
    return std::llround(parts() * 3600000.0 / double(elapsedMs));
}

ProductionWindow::ProductionWindow(ProductionRun& run, const QString& projectName,
                                   const CMultiLanguage* texts, QWidget* parent)
    : QDialog(parent), m_run(run), m_texts(texts)
{
    setObjectName(QStringLiteral("productionWindow"));
    setProperty(kDialogNumberProperty, kDialogNumber);
    // The project's name fills the %s of the title.
    setWindowTitle(fillTexts(text("IDS_PRODUCTION_TITLE", QStringLiteral("Production - %s")), {projectName}));
    setAccessibleName(windowTitle());

    // The panel is read from a metre away: a large bold word on a coloured ground, the word
    // itself saying what the colour says.
    m_panel = makeLabel(QString(), IdPanel, "productionPanel", this);
    m_panel->setAlignment(Qt::AlignCenter);
    m_panel->setAutoFillBackground(true);
    m_panel->setMinimumHeight(180);
    m_panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont panelFont = m_panel->font();
    panelFont.setBold(true);
    panelFont.setPixelSize(110);
    m_panel->setFont(panelFont);
    m_panelDetail = makeLabel(QString(), IdPanelDetail, "productionPanelDetail", this);
    m_panelDetail->setAlignment(Qt::AlignCenter);
    m_panelDetail->setWordWrap(true);
    QFont detailFont = m_panelDetail->font();
    detailFont.setPointSizeF(detailFont.pointSizeF() * 1.4);
    m_panelDetail->setFont(detailFont);

    auto* figures = new QGridLayout;
    // Puts each caption in an even column and its value in the odd column beside it, and keeps the
    // pair for the accessible names refreshFigures sets.
    const auto addFigure = [&](int row, int column, int labelId, const char* labelName, const char* key,
                               const QString& english, int valueId, const char* valueName) {
        QLabel* label = makeLabel(text(key, english), labelId, labelName, this);
        QLabel* value = valueLabel(valueId, valueName, this);
        label->setBuddy(value);
        m_figures.emplace_back(label, value);
        figures->addWidget(label, row, column * 2);
        figures->addWidget(value, row, column * 2 + 1);
        return value;
    };
    m_good = addFigure(0, 0, IdGoodLabel, "productionGoodLabel", "IDS_PRODUCTION_GOOD",
                       QStringLiteral("Good:"), IdGood, "productionGood");
    m_failed = addFigure(0, 1, IdFailedLabel, "productionFailedLabel", "IDS_PRODUCTION_FAILED",
                         QStringLiteral("Failed:"), IdFailed, "productionFailed");
    m_yield = addFigure(0, 2, IdYieldLabel, "productionYieldLabel", "IDS_PRODUCTION_YIELD",
                        QStringLiteral("Yield:"), IdYield, "productionYield");
    m_rate = addFigure(1, 0, IdRateLabel, "productionRateLabel", "IDS_PRODUCTION_RATE",
                       QStringLiteral("Parts per hour:"), IdRate, "productionRate");
    m_nextSerial =
        addFigure(1, 1, IdNextSerialLabel, "productionNextSerialLabel", "IDS_PRODUCTION_NEXT_SERIAL",
                  QStringLiteral("Next serial:"), IdNextSerial, "productionNextSerial");
    m_current = addFigure(1, 2, IdCurrentLabel, "productionCurrentLabel", "IDS_PRODUCTION_CURRENT",
                          QStringLiteral("This part:"), IdCurrent, "productionCurrent");
    // Columns 1, 3 and 5, the values, take the spare width.
    for (int column = 1; column < 6; column += 2)
        figures->setColumnStretch(column, 1);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("productionProgress"));
    setControlId(m_progress, IdProgress);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setAccessibleName(text("IDS_PRODUCTION_PROGRESS", QStringLiteral("Progress")));

    m_lastParts = new QTableWidget(0, 4, this);
    m_lastParts->setObjectName(QStringLiteral("productionLastParts"));
    setControlId(m_lastParts, IdLastParts);
    m_lastParts->setHorizontalHeaderLabels({text("IDS_PRODUCTION_COLUMN_TIME", QStringLiteral("Time")),
                                            text("IDS_PRODUCTION_COLUMN_SERIAL", QStringLiteral("Serial")),
                                            text("IDS_PRODUCTION_COLUMN_RESULT", QStringLiteral("Result")),
                                            text("IDS_PRODUCTION_COLUMN_TEXT", QStringLiteral("Status"))});
    m_lastParts->setAccessibleName(text("IDS_PRODUCTION_LAST_PARTS", QStringLiteral("Last parts")));
    m_lastParts->verticalHeader()->hide();
    m_lastParts->horizontalHeader()->setStretchLastSection(true);
    m_lastParts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lastParts->setSelectionMode(QAbstractItemView::NoSelection);
    // At least eight text lines high.
    m_lastParts->setMinimumHeight(m_lastParts->fontMetrics().height() * 8);

    QLabel* keys =
        makeLabel(text("IDS_PRODUCTION_KEYS", QStringLiteral("Enter or Space: next part    Esc: stop")),
                  IdKeysHint, "productionKeys", this);

    auto* buttons = new QDialogButtonBox(this);
    m_next = buttons->addButton(text("IDS_PRODUCTION_NEXT", QStringLiteral("Next part")),
                                QDialogButtonBox::ActionRole);
    m_next->setObjectName(QStringLiteral("productionNext"));
    setControlId(m_next, IdNext);
    m_stop =
        buttons->addButton(text("IDS_PRODUCTION_STOP", QStringLiteral("Stop")), QDialogButtonBox::ActionRole);
    m_stop->setObjectName(QStringLiteral("productionStop"));
    setControlId(m_stop, IdStop);
    m_leave = buttons->addButton(text("IDS_PRODUCTION_LEAVE", QStringLiteral("Leave production")),
                                 QDialogButtonBox::RejectRole);
    m_leave->setObjectName(QStringLiteral("productionLeave"));
    setControlId(m_leave, IdLeave);
    // Enter and Space belong to the window (next part) whichever button was clicked last: the
    // buttons never take the keyboard focus, so the keys never press one of them instead.
    for (QPushButton* button : {m_next, m_stop, m_leave}) {
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAccessibleName(button->text());
        button->setMinimumHeight(button->sizeHint().height() * 3 / 2);
    }
    m_lastParts->setFocusPolicy(Qt::NoFocus);
    // nextPart's result is not needed for a click.
    connect(m_next, &QPushButton::clicked, this, [this] { nextPart(); });
    connect(m_stop, &QPushButton::clicked, this, &ProductionWindow::stopPart);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_panel, 3);
    layout->addWidget(m_panelDetail);
    layout->addLayout(figures);
    layout->addWidget(m_progress);
    layout->addWidget(m_lastParts, 2);
    layout->addWidget(keys);
    layout->addWidget(buttons);
    // The window itself takes the keyboard focus, for Enter, Space and Esc.
    setFocusPolicy(Qt::StrongFocus);
    resize(760, 720);

    connect(&m_run, &ProductionRun::prepared, this, &ProductionWindow::onPrepared);
    connect(&m_run, &ProductionRun::partStarted, this, &ProductionWindow::onPartStarted);
    connect(&m_run, &ProductionRun::partFinished, this, &ProductionWindow::onPartFinished);
    connect(&m_run, &ProductionRun::storeFailed, this, &ProductionWindow::onStoreFailed);
    // The engine reports from the device thread: queued, so only the window's thread touches the bar.
    connect(
        &m_run.engine(), &OperationEngine::progress, this,
        [this](ProgressStage stage, quint64 done, quint64 total) {
            // Idle reports and a zero total are skipped; 512 of 2048 bytes gives 25.
            if (stage != ProgressStage::Idle && total > 0)
                onProgress(int(done * 100 / total));
        },
        Qt::QueuedConnection);

    // Parts per hour falls while the line stands, and the next serial's hint changes when the store
    // answers: both are looked at again each second.
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &ProductionWindow::refreshFigures);
    m_tick->start();

    // The run may already be busy or ready when the window is built, so the panel starts from its
    // state.
    if (m_run.busy())
        setPanel(PanelState::Busy, QString());
    else if (m_run.ready())
        setPanel(PanelState::Ready, QString());
    else
        setPanel(PanelState::Preparing, QString());
    refreshFigures();
}

ProductionWindow::~ProductionWindow() = default;

// Without language texts the English text is used.
QString ProductionWindow::text(const char* key, const QString& english) const
{
    if (!m_texts)
        return english;
    return m_texts->languageString(QStringLiteral("SPECIAL_STRING"), QLatin1String(key), english);
}

bool ProductionWindow::nextPart()
{
    // Refused when stopped, while leaving, while the question is open, or when the run will not
    // start a part.
    if (m_stopped || m_leaveAfterPart || m_question || !m_run.startPart())
        return false;
    if (m_state != PanelState::Busy) // partStarted may already have come
        setPanel(PanelState::Busy, QString());
    updateButtons();
    return true;
}

void ProductionWindow::stopPart()
{
    // Stop does nothing between parts.
    if (m_run.busy())
        m_run.stop();
}

// Every way of closing through done asks first until leaving is confirmed; leaveNow and
// onPartFinished close through QDialog::done itself.
void ProductionWindow::done(int result)
{
    if (!m_leaveConfirmed) {
        askToLeave();
        return;
    }
    QDialog::done(result);
}

void ProductionWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!event->isAutoRepeat()) // a key held down programs one part, not a batch
            nextPart();
        event->accept();
        return;
    case Qt::Key_Escape:
        // Esc stops a running part; otherwise it asks, and it never closes the window by itself.
        if (m_run.busy())
            stopPart();
        else
            askToLeave();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void ProductionWindow::closeEvent(QCloseEvent* event)
{
    // A close that is not confirmed is refused and turns into the question.
    if (m_leaveConfirmed) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    askToLeave();
}

// Opens a window-modal yes/no question that deletes itself when closed. No is the default, and
// answered gets true only for a click on Yes, so closing the box counts as no. The callback is
// tied to the parent, so it does not run once the parent is gone.
QMessageBox* openLeaveQuestion(QWidget* parent, const QString& objectName, const CMultiLanguage* texts,
                               std::function<void(bool yes)> answered)
{
    const auto text = [texts](const char* key, const QString& english) {
        return texts ? texts->languageString(QStringLiteral("SPECIAL_STRING"), QLatin1String(key), english)
                     : english;
    };
    auto* box = new QMessageBox(QMessageBox::Question, parent->windowTitle(),
                                text("IDS_PRODUCTION_LEAVE_ASK", QStringLiteral("Leave production mode?")),
                                QMessageBox::Yes | QMessageBox::No, parent);
    box->setObjectName(objectName);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->button(QMessageBox::Yes)->setText(text("IDS_PRODUCTION_YES", QStringLiteral("Yes")));
    box->button(QMessageBox::No)->setText(text("IDS_PRODUCTION_NO", QStringLiteral("No")));
    QObject::connect(box, &QMessageBox::finished, parent, [box, answered = std::move(answered)] {
        answered(box->clickedButton() == box->button(QMessageBox::Yes));
    });
    box->open();
    return box;
}

void ProductionWindow::askToLeave()
{
    // One question at a time, and none once leaving has begun.
    if (m_question || m_leaveAfterPart)
        return;
    m_question =
        openLeaveQuestion(this, QStringLiteral("productionLeaveQuestion"), m_texts, [this](bool yes) {
            // Cleared first, so leaveNow and updateButtons see no open question.
            m_question = nullptr;
            updateButtons();
            if (yes)
                leaveNow();
        });
    updateButtons();
}

void ProductionWindow::leaveNow()
{
    // A run still preparing has started no part: there is nothing to stop or wait for.
    if (m_run.busy() && !m_run.preparing()) {
        // The running part is stopped first: it ends as cancelled, and the window closes then.
        m_leaveAfterPart = true;
        // onPartFinished sees m_leaveAfterPart and closes the window.
        m_run.stop();
        m_panelDetail->setText(text("IDS_PRODUCTION_STOPPING", QStringLiteral("Stopping the part...")));
        updateButtons();
        return;
    }
    // From now on the done override and closeEvent let the window close.
    m_leaveConfirmed = true;
    // No refresh on a window that is closing.
    m_tick->stop();
    QDialog::done(QDialog::Rejected);
}

void ProductionWindow::onPrepared(bool ok, const QString& error)
{
    if (ok) {
        // A ready report does not cover a stop the window has already shown.
        if (!m_stopped)
            setPanel(PanelState::Ready, QString());
    } else {
        // A failed preparation stops the window for good: Next stays disabled.
        m_stopped = true;
        setPanel(PanelState::Stopped, error);
    }
    refreshFigures();
}

void ProductionWindow::onPartStarted(const QString& serial)
{
    // The rate counts from the first part, not from opening the window.
    if (!m_sinceFirstPart.isValid())
        m_sinceFirstPart.start();
    m_current->setText(serial.isEmpty() ? text("IDS_PRODUCTION_NO_SERIAL", QStringLiteral("(none)"))
                                        : serial);
    m_progress->setValue(0);
    setPanel(PanelState::Busy,
             serial.isEmpty()
                 ? QString()
                 : fillTexts(text("IDS_PRODUCTION_SERIAL_IS", QStringLiteral("Serial %s")), {serial}));
    refreshFigures();
}

void ProductionWindow::onPartFinished(const PartOutcome& finished)
{
    // The run words its outcome in English for the log; where the engine showed that very status,
    // the window shows the engine's text, which is in the user's language.
    PartOutcome outcome = finished;
    const OperationEngine& engine = m_run.engine();
    if (outcome.code != 0 && outcome.code == engine.lastStatusCode() && !engine.lastStatusText().isEmpty())
        outcome.text = engine.lastStatusText();
    // Counted with the time of day as HH:mm:ss.
    m_tally.add(outcome, QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")));
    QString detail = outcome.text;
    if (outcome.serial)
        detail = fillTexts(text("IDS_PRODUCTION_SERIAL_IS", QStringLiteral("Serial %s")), {*outcome.serial}) +
                 QLatin1String(": ") + detail;
    if (!m_stopped) // else the store's failure stays in view
        setPanel(outcome.passed() ? PanelState::Pass : PanelState::Fail, detail);
    // Only a pass fills the bar; a failed part leaves it where it was.
    if (outcome.passed())
        m_progress->setValue(100);

    // The table is rebuilt from the tally each time, newest part on the first row.
    m_lastParts->setRowCount(int(m_tally.lastLines().size()));
    int row = 0;
    for (const ProductionTally::Line& line : m_tally.lastLines()) {
        // Any result but pass or cancelled shows as fail.
        const QString result = line.result == QLatin1String("pass")
                                   ? text("IDS_PRODUCTION_RESULT_PASS", QStringLiteral("pass"))
                               : line.result == QLatin1String("cancelled")
                                   ? text("IDS_PRODUCTION_RESULT_CANCELLED", QStringLiteral("cancelled"))
                                   : text("IDS_PRODUCTION_RESULT_FAIL", QStringLiteral("fail"));
        const QString cells[] = {line.time, line.serial, result, line.text};
        for (int column = 0; column < 4; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            m_lastParts->setItem(row, column, item);
        }
        ++row;
    }
    m_lastParts->resizeColumnsToContents();
    refreshFigures();
    // Leaving asked for during the part ends here, once the outcome is counted and shown.
    if (m_leaveAfterPart) {
        m_leaveAfterPart = false;
        m_leaveConfirmed = true;
        m_tick->stop();
        QDialog::done(QDialog::Rejected);
    }
}

void ProductionWindow::onStoreFailed(const QString& error)
{
    // A store failure stops production: Next stays disabled from now on.
    m_stopped = true;
    setPanel(
        PanelState::Stopped,
        fillTexts(text("IDS_PRODUCTION_STORE_FAILED",
                       QStringLiteral("Production stopped: the production store could not be written.\n%s")),
                  {error}));
}

void ProductionWindow::onProgress(int percent)
{
    // Only while busy, so reports that come after PASS or FAIL do not move the bar.
    if (m_state == PanelState::Busy)
        m_progress->setValue(std::clamp(percent, 0, 100));
}

// Each state has its word and ground colour; only Busy has black ink on its amber ground.
void ProductionWindow::setPanel(PanelState state, const QString& detail)
{
    m_state = state;
    QString word;
    QColor ground;
    QColor ink = Qt::white;
    switch (state) {
    case PanelState::Preparing:
        word = text("IDS_PRODUCTION_PANEL_PREPARING", QStringLiteral("WAIT"));
        ground = QColor(0x45, 0x5a, 0x64);
        break;
    case PanelState::Ready:
        word = text("IDS_PRODUCTION_PANEL_READY", QStringLiteral("READY"));
        ground = QColor(0x15, 0x65, 0xc0);
        break;
    case PanelState::Busy:
        word = text("IDS_PRODUCTION_PANEL_BUSY", QStringLiteral("BUSY"));
        ground = QColor(0xff, 0xb3, 0x00);
        ink = Qt::black;
        break;
    case PanelState::Pass:
        word = text("IDS_PRODUCTION_PANEL_PASS", QStringLiteral("PASS"));
        ground = QColor(0x2e, 0x7d, 0x32);
        break;
    case PanelState::Fail:
        word = text("IDS_PRODUCTION_PANEL_FAIL", QStringLiteral("FAIL"));
        ground = QColor(0xc6, 0x28, 0x28);
        break;
    case PanelState::Stopped:
        word = text("IDS_PRODUCTION_PANEL_STOPPED", QStringLiteral("STOPPED"));
        ground = QColor(0x7f, 0x00, 0x00);
        break;
    }
    m_panel->setText(word);
    QPalette palette = m_panel->palette();
    palette.setColor(QPalette::Window, ground);
    palette.setColor(QPalette::WindowText, ink);
    m_panel->setPalette(palette);
    // The word is also the panel's accessible name.
    m_panel->setAccessibleName(word);
    m_panelDetail->setText(detail);
    m_panelDetail->setAccessibleName(detail);
    updateButtons();
}

void ProductionWindow::refreshFigures()
{
    m_good->setText(QString::number(m_tally.passed()));
    m_failed->setText(QString::number(m_tally.failed()));
    const QString yield = m_tally.yieldText();
    m_yield->setText(yield.isEmpty() ? QStringLiteral("-") : yield + QLatin1Char('%'));
    // Without a first part the elapsed time is 0, and the rate shows "-".
    const auto rate = m_tally.partsPerHour(m_sinceFirstPart.isValid() ? m_sinceFirstPart.elapsed() : 0);
    m_rate->setText(rate ? QString::number(*rate) : QStringLiteral("-"));
    const QString next = m_run.nextSerialHint();
    m_nextSerial->setText(next.isEmpty() ? text("IDS_PRODUCTION_NO_SERIAL", QStringLiteral("(none)")) : next);
    // "-" until the first part gives this field a serial.
    if (m_current->text().isEmpty())
        m_current->setText(QStringLiteral("-"));
    // Each value's accessible name is its caption followed by its value.
    for (const auto& [caption, value] : m_figures)
        value->setAccessibleName(caption->text() + QLatin1Char(' ') + value->text());
    updateButtons();
}

void ProductionWindow::updateButtons()
{
    // Busy when either the run or the panel says so, since nextPart sets the panel to Busy before
    // partStarted arrives.
    const bool busy = m_run.busy() || m_state == PanelState::Busy;
    // Next waits for a ready panel with no stop, no part running, no leaving and no question.
    m_next->setEnabled(!m_stopped && !busy && !m_leaveAfterPart && !m_question &&
                       m_state != PanelState::Preparing);
    // Stop is offered only while a part runs and no leaving is under way.
    m_stop->setEnabled(busy && !m_leaveAfterPart);
    // Leave is disabled only while the window waits for the stopped part before closing.
    m_leave->setEnabled(!m_leaveAfterPart);
}

} // namespace kq
