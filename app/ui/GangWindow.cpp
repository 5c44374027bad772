/*
 * Shows one tile per programmer of a GangRun, each with a large coloured state word, a detail
 * line, counts, a progress bar and its own Start and Stop, above window-wide totals and the Start
 * All, Stop All and Leave buttons. GangRun's signals move each tile's state through
 * onMemberChanged, onPrepared, onPartStarted, onPartProgress, onPartFinished and onStoreFailed;
 * setTile records a state with its detail, and showTile paints it and re-enables the buttons.
 * Progress values are held back and painted together on a single-shot timer, while a one-second
 * tick refreshes the totals from m_tally. Every way out (Leave, Escape, the close button) goes
 * through askToLeave; a yes with parts running stops them first and closes only when the last one
 * has finished.
 */
#include "app/ui/GangWindow.h"

#include "app/GangRun.h"
#include "app/OperationEngine.h"
#include "app/ProductionRun.h"
#include "settings/CMultiLanguage.h"
#include "settings/SpecialStrings.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kq {

// One programmer's widgets and state. The Tile objects are owned through the raw pointers in
// m_tiles and deleted by the destructor, while the widgets belong to the frame and so to the tile
// area.
struct GangWindow::Tile
{
    QFrame* frame = nullptr;
    QLabel* identity = nullptr;
    QLabel* chip = nullptr;
    QLabel* word = nullptr;
    QLabel* detail = nullptr;
    QLabel* counts = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* start = nullptr;
    QPushButton* stop = nullptr;
    TileState state = TileState::Connecting;
    TileState beforeUnplugged = TileState::Connecting; ///< shown again when it is back
    int pendingPercent = -1;                           ///< progress not shown yet (-1: none)
    QString detailText;
    QString serial;
    QString type; ///< the programmer's type and firmware as last identified
    QString firmware;
    // This programmer's results only; m_tally holds the sum shown in the window's figures.
    ProductionTally tally;
    // Set once the programmer has been seen connected; only then does a disconnection turn the
    // tile Unplugged, so a programmer not yet connected keeps showing Connecting.
    bool everConnected = false;
};

namespace {

// A figure's value label, bold and 1.5 times the normal size, left empty until refreshFigures
// fills it.
QLabel* figureValue(int id, const char* name, QWidget* parent)
{
    QLabel* label = makeLabel(QString(), id, name, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.5);
    label->setFont(font);
    return label;
}

} // namespace

// The tiles for members already present and the first refreshFigures come last, since showTile,
// updateButtons and refreshFigures use the buttons and figure labels built before them.
GangWindow::GangWindow(GangRun& gang, const QString& projectName, const QString& chipName,
                       const CMultiLanguage* texts, QWidget* parent)
    : QDialog(parent), m_gang(gang), m_chipName(chipName), m_texts(texts)
{
    setObjectName(QStringLiteral("gangWindow"));
    setProperty(kDialogNumberProperty, kDialogNumber);
    setWindowTitle(fillTexts(text("IDS_GANG_TITLE", QStringLiteral("Production on every programmer - %s")),
                             {projectName}));
    setAccessibleName(windowTitle());

    // This text stays until the first tile arrives, when addTile hides it unless a store failure
    // or the stopping notice has replaced it.
    m_status = makeLabel(text("IDS_GANG_LISTING", QStringLiteral("Looking for programmers...")), IdStatus,
                         "gangStatus", this);
    m_status->setWordWrap(true);
    QFont statusFont = m_status->font();
    statusFont.setPointSizeF(statusFont.pointSizeF() * 1.3);
    m_status->setFont(statusFont);

    // Without a parent here; the scroll area takes it in setWidget.
    m_tileArea = new QWidget;
    m_tileArea->setObjectName(QStringLiteral("gangTiles"));
    setControlId(m_tileArea, IdTiles);
    m_grid = new QGridLayout(m_tileArea);
    m_grid->setSpacing(8);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("gangTileScroll"));
    // The grid widget follows the viewport's size, so the tiles stretch with the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Like the buttons, the scroll area never takes focus, so arrow keys, Enter and Space still
    // reach the window.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(m_tileArea);
    m_tileArea->setAccessibleName(text("IDS_GANG_TILES", QStringLiteral("Programmers")));

    auto* figures = new QHBoxLayout;
    // Builds a caption and its value, makes the value the caption's buddy and keeps the pair in
    // m_figures, where refreshFigures names each value with its caption for screen readers.
    const auto addFigure = [&](int labelId, const char* labelName, const char* key, const QString& english,
                               int valueId, const char* valueName) {
        QLabel* label = makeLabel(text(key, english), labelId, labelName, this);
        QLabel* value = figureValue(valueId, valueName, this);
        label->setBuddy(value);
        m_figures.emplace_back(label, value);
        figures->addWidget(label);
        figures->addWidget(value);
        figures->addSpacing(24);
        return value;
    };
    m_good = addFigure(IdGoodLabel, "gangGoodLabel", "IDS_PRODUCTION_GOOD", QStringLiteral("Good:"), IdGood,
                       "gangGood");
    m_failed = addFigure(IdFailedLabel, "gangFailedLabel", "IDS_PRODUCTION_FAILED", QStringLiteral("Failed:"),
                         IdFailed, "gangFailed");
    m_yield = addFigure(IdYieldLabel, "gangYieldLabel", "IDS_PRODUCTION_YIELD", QStringLiteral("Yield:"),
                        IdYield, "gangYield");
    m_rate = addFigure(IdRateLabel, "gangRateLabel", "IDS_PRODUCTION_RATE", QStringLiteral("Parts per hour:"),
                       IdRate, "gangRate");
    // The stretch keeps the figures packed on the left.
    figures->addStretch(1);

    QLabel* keys =
        makeLabel(text("IDS_GANG_KEYS", QStringLiteral("Enter or Space: start all    Esc: stop all")),
                  IdKeysHint, "gangKeys", this);

    auto* buttons = new QDialogButtonBox(this);
    m_startAll = buttons->addButton(text("IDS_GANG_START_ALL", QStringLiteral("Start All")),
                                    QDialogButtonBox::ActionRole);
    m_startAll->setObjectName(QStringLiteral("gangStartAll"));
    setControlId(m_startAll, IdStartAll);
    m_stopAll = buttons->addButton(text("IDS_GANG_STOP_ALL", QStringLiteral("Stop All")),
                                   QDialogButtonBox::ActionRole);
    m_stopAll->setObjectName(QStringLiteral("gangStopAll"));
    setControlId(m_stopAll, IdStopAll);
    m_leave = buttons->addButton(text("IDS_PRODUCTION_LEAVE", QStringLiteral("Leave production")),
                                 QDialogButtonBox::RejectRole);
    m_leave->setObjectName(QStringLiteral("gangLeave"));
    setControlId(m_leave, IdLeave);
    // Enter and Space belong to the window (start all): no button ever takes the keyboard focus.
    for (QPushButton* button : {m_startAll, m_stopAll, m_leave}) {
        // Without this a QDialog button would be pressed by Enter as the default button instead of
        // starting all parts.
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAccessibleName(button->text());
        // The buttons are half as tall again as usual: a 30-pixel size hint gives 45.
        button->setMinimumHeight(button->sizeHint().height() * 3 / 2);
    }
    // The number of parts started that startAll returns is dropped here.
    connect(m_startAll, &QPushButton::clicked, this, [this] { startAll(); });
    connect(m_stopAll, &QPushButton::clicked, this, &GangWindow::stopAll);
    // QDialog::reject ends in done(Rejected), where the leave question stops the window from
    // closing unasked.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(scroll, 1);
    layout->addLayout(figures);
    layout->addWidget(keys);
    layout->addWidget(buttons);
    // The window itself holds the keyboard focus, so keyPressEvent receives Enter, Space and
    // Escape.
    setFocusPolicy(Qt::StrongFocus);
    resize(900, 640);

    connect(&m_gang, &GangRun::memberAdded, this, &GangWindow::addTile);
    connect(&m_gang, &GangRun::memberChanged, this, &GangWindow::onMemberChanged);
    connect(&m_gang, &GangRun::prepared, this, &GangWindow::onPrepared);
    connect(&m_gang, &GangRun::partStarted, this, &GangWindow::onPartStarted);
    connect(&m_gang, &GangRun::partProgress, this, &GangWindow::onPartProgress);
    connect(&m_gang, &GangRun::partFinished, this, &GangWindow::onPartFinished);
    connect(&m_gang, &GangRun::storeFailed, this, &GangWindow::onStoreFailed);

    // Single-shot: the first progress value after a paint starts it, and one timeout paints every
    // pending bar.
    m_progressTimer = new QTimer(this);
    m_progressTimer->setSingleShot(true);
    m_progressTimer->setInterval(kProgressMs);
    connect(m_progressTimer, &QTimer::timeout, this, &GangWindow::showProgress);

    // A one-second tick keeps the parts-per-hour figure moving while no part finishes.
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &GangWindow::refreshFigures);
    m_tick->start();

    // Members known before the window connected to memberAdded.
    for (int member = 0; member < m_gang.memberCount(); ++member)
        addTile(member);
    refreshFigures();
}

GangWindow::~GangWindow()
{
    for (Tile* tile : m_tiles)
        delete tile; // its widgets belong to the tile area
}

// Without a language object the English default is used; otherwise the key is looked up in the
// SPECIAL_STRING section, with the English text passed along as its default.
QString GangWindow::text(const char* key, const QString& english) const
{
    if (!m_texts)
        return english;
    return m_texts->languageString(QStringLiteral("SPECIAL_STRING"), QLatin1String(key), english);
}

// Each member has a block of kTileIdStride ids starting at kTileIdBase: Start on member 2 is
// kTileIdBase + 2 * kTileIdStride + TileStart. The controls' offsets must stay below the stride so
// the blocks do not overlap.
int GangWindow::tileId(int member, TileControl control) const
{
    return kTileIdBase + member * kTileIdStride + int(control);
}

// Gives nullptr for an index out of range, whereas tileState, tileSerial and tileTally use at()
// and throw std::out_of_range.
QWidget* GangWindow::tile(int member) const
{
    return member >= 0 && member < tileCount() ? m_tiles[std::size_t(member)]->frame : nullptr;
}

GangWindow::TileState GangWindow::tileState(int member) const
{
    return m_tiles.at(std::size_t(member))->state;
}

QString GangWindow::tileSerial(int member) const
{
    return m_tiles.at(std::size_t(member))->serial;
}

const ProductionTally& GangWindow::tileTally(int member) const
{
    return m_tiles.at(std::size_t(member))->tally;
}

// Creates every missing tile up to and including member, so gaps are filled: with two tiles,
// addTile(4) creates tiles 2, 3 and 4. A member that already has a tile adds nothing.
void GangWindow::addTile(int member)
{
    while (tileCount() <= member) {
        const int index = tileCount();
        auto* tile = new Tile;
        const QString path = m_gang.path(index);
        tile->frame = new QFrame(m_tileArea);
        // Object names count from 1: member 0 is gangTile1.
        tile->frame->setObjectName(QStringLiteral("gangTile%1").arg(index + 1));
        setControlId(tile->frame, tileId(index, TileFrame));
        tile->frame->setFrameShape(QFrame::StyledPanel);
        tile->frame->setAccessibleName(
            fillTexts(text("IDS_GANG_PROGRAMMER", QStringLiteral("Programmer %s")), {path}));

        tile->identity = makeLabel(QString(), tileId(index, TileIdentity), "gangTileIdentity", tile->frame);
        QFont bold = tile->identity->font();
        bold.setBold(true);
        tile->identity->setFont(bold);
        tile->chip = makeLabel(m_chipName, tileId(index, TileChip), "gangTileChip", tile->frame);
        tile->chip->setAccessibleName(m_chipName);

        // Read from a metre away, as the single window's panel: the word says what the colour says.
        tile->word = makeLabel(QString(), tileId(index, TileWord), "gangTileWord", tile->frame);
        tile->word->setAlignment(Qt::AlignCenter);
        tile->word->setAutoFillBackground(true);
        // The state word is at least 84 pixels tall, enough to read from afar.
        tile->word->setMinimumHeight(84);
        tile->word->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        QFont wordFont = tile->word->font();
        wordFont.setBold(true);
        wordFont.setPixelSize(48);
        tile->word->setFont(wordFont);

        tile->detail = makeLabel(QString(), tileId(index, TileDetail), "gangTileDetail", tile->frame);
        tile->detail->setAlignment(Qt::AlignCenter);
        tile->detail->setWordWrap(true);
        tile->counts = makeLabel(QString(), tileId(index, TileCounts), "gangTileCounts", tile->frame);
        tile->progress = new QProgressBar(tile->frame);
        tile->progress->setObjectName(QStringLiteral("gangTileProgress"));
        setControlId(tile->progress, tileId(index, TileProgress));
        // The bar shows percent; onPartProgress clamps values into this range.
        tile->progress->setRange(0, 100);
        tile->progress->setValue(0);
        tile->progress->setAccessibleName(
            fillTexts(text("IDS_GANG_PROGRESS_OF", QStringLiteral("Progress on %s")), {path}));

        tile->start = new QPushButton(text("IDS_GANG_START", QStringLiteral("Start")), tile->frame);
        tile->start->setObjectName(QStringLiteral("gangTileStart"));
        setControlId(tile->start, tileId(index, TileStart));
        tile->start->setAccessibleName(
            fillTexts(text("IDS_GANG_START_ON", QStringLiteral("Start on %s")), {path}));
        tile->stop = new QPushButton(text("IDS_PRODUCTION_STOP", QStringLiteral("Stop")), tile->frame);
        tile->stop->setObjectName(QStringLiteral("gangTileStop"));
        setControlId(tile->stop, tileId(index, TileStop));
        tile->stop->setAccessibleName(
            fillTexts(text("IDS_GANG_STOP_ON", QStringLiteral("Stop on %s")), {path}));
        for (QPushButton* button : {tile->start, tile->stop}) {
            button->setAutoDefault(false);
            button->setFocusPolicy(Qt::NoFocus);
        }
        // index is captured by value, so each button acts on its own tile.
        connect(tile->start, &QPushButton::clicked, this, [this, index] { startTile(index); });
        connect(tile->stop, &QPushButton::clicked, this, [this, index] { stopTile(index); });

        auto* head = new QHBoxLayout;
        head->addWidget(tile->identity, 1);
        head->addWidget(tile->chip);
        auto* foot = new QHBoxLayout;
        foot->addWidget(tile->counts, 1);
        foot->addWidget(tile->start);
        foot->addWidget(tile->stop);
        auto* layout = new QVBoxLayout(tile->frame);
        layout->addLayout(head);
        layout->addWidget(tile->word, 1);
        layout->addWidget(tile->detail);
        layout->addWidget(tile->progress);
        layout->addLayout(foot);

        m_tiles.push_back(tile);
        // After a store failure no part may start, so a programmer found late begins as Stopped.
        if (m_storeFailed)
            tile->state = TileState::Stopped;
        // All tiles are placed again because the column count changes when the fifth one arrives.
        placeTiles();
        // Fills the identity line and paints the first state.
        onMemberChanged(index);
    }
    // The programmers are found: "Looking for programmers..." has said its part (a store's
    // failure or "Stopping" stays).
    if (m_listingShown) {
        m_listingShown = false;
        m_status->clear();
        m_status->hide();
    }
}

// Example: with three tiles, columns is 2 and tile 2 goes to row 1, column 0; with five, columns
// is 4 and tile 4 goes to row 1, column 0.
void GangWindow::placeTiles()
{
    // Two columns up to four programmers, four beyond: eight fit a screen as two rows.
    const int columns = tileCount() <= 4 ? 2 : 4;
    // Every frame is taken out first so that each sits in the grid once, at its new cell.
    for (Tile* tile : m_tiles)
        m_grid->removeWidget(tile->frame);
    for (int i = 0; i < tileCount(); ++i) {
        m_grid->addWidget(m_tiles[std::size_t(i)]->frame, i / columns, i % columns);
        // A child widget created after its window was shown stays hidden until shown.
        m_tiles[std::size_t(i)]->frame->show();
    }
}

// Refreshes the identity line and moves the tile between connected and unplugged. A Busy tile is
// left alone; its part ends by itself.
void GangWindow::onMemberChanged(int member)
{
    if (member < 0 || member >= tileCount())
        return;
    Tile& tile = *m_tiles[std::size_t(member)];
    const bool connected = m_gang.connected(member);
    // An unplugged programmer is still named as it was last identified.
    if (const QString type = m_gang.programmerType(member); !type.isEmpty())
        tile.type = type;
    if (const QString firmware = m_gang.firmwareVersion(member); !firmware.isEmpty())
        tile.firmware = firmware;
    QStringList identity{m_gang.path(member)};
    if (!tile.type.isEmpty())
        identity << tile.type;
    if (!tile.firmware.isEmpty())
        identity << fillTexts(text("IDS_GANG_FIRMWARE", QStringLiteral("firmware %s")), {tile.firmware});
    // The path, type and firmware are separated by two spaces.
    tile.identity->setText(identity.join(QStringLiteral("  ")));
    tile.identity->setAccessibleName(tile.identity->text());

    if (connected) {
        tile.everConnected = true;
        ProductionRun* run = m_gang.run(member);
        if (tile.state == TileState::Unplugged) // back: its last word again
            tile.state = m_storeFailed ? TileState::Stopped : tile.beforeUnplugged;
        // A tile still connecting becomes Ready only once the run is ready and idle, and never
        // after a store failure.
        if (tile.state == TileState::Connecting && run && run->ready() && !run->busy() && !m_storeFailed)
            tile.state = TileState::Ready;
    } else if (tile.everConnected && tile.state != TileState::Busy && tile.state != TileState::Unplugged) {
        // A running part ends by itself (failed) and greys the tile then (onPartFinished).
        tile.beforeUnplugged = tile.state;
        tile.state = TileState::Unplugged;
    }
    showTile(member);
}

// A failed preparation stops the tile with GangRun's error. A successful one turns a Connecting or
// Stopped tile Ready, or Unplugged if the programmer left meanwhile. Any other state is only
// repainted.
void GangWindow::onPrepared(int member, bool ok, const QString& error)
{
    if (member < 0 || member >= tileCount())
        return;
    Tile& tile = *m_tiles[std::size_t(member)];
    if (!ok)
        setTile(member, TileState::Stopped, error);
    else if (!m_storeFailed && (tile.state == TileState::Connecting || tile.state == TileState::Stopped))
        setTile(member, m_gang.connected(member) ? TileState::Ready : TileState::Unplugged, QString());
    else
        showTile(member);
}

// The first part of the whole session starts the clock behind the parts-per-hour figure; later
// parts leave it running.
void GangWindow::onPartStarted(int member, const QString& serial)
{
    if (member < 0 || member >= tileCount())
        return;
    if (!m_sinceFirstPart.isValid())
        m_sinceFirstPart.start();
    Tile& tile = *m_tiles[std::size_t(member)];
    tile.serial = serial;
    // A value left from the previous part must not be painted over the new one's zero.
    tile.pendingPercent = -1;
    tile.progress->setValue(0);
    setTile(member, TileState::Busy,
            serial.isEmpty()
                ? QString()
                : fillTexts(text("IDS_PRODUCTION_SERIAL_IS", QStringLiteral("Serial %s")), {serial}));
}

// Progress for a tile that is not Busy is dropped, so a late value cannot move the bar after the
// outcome.
void GangWindow::onPartProgress(int member, int percent)
{
    if (member < 0 || member >= tileCount())
        return;
    Tile& tile = *m_tiles[std::size_t(member)];
    if (tile.state != TileState::Busy)
        return;
    // A progress bar paints itself at once on every new value; eight programmers each stepping
    // through a hundred values would keep the window's thread painting. The bars take the latest
    // values together, kProgressMs apart.
    tile.pendingPercent = std::clamp(percent, 0, 100);
    // Only the first value in a quiet spell starts the timer; later ones just overwrite
    // pendingPercent. A tile that reports 10, 11 and 12 within one interval is painted once, at
    // 12.
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
}

// Paints each Busy tile that has a pending value, then clears every pending value, including those
// of tiles that left Busy meanwhile.
void GangWindow::showProgress()
{
    for (Tile* tile : m_tiles) {
        if (tile->pendingPercent >= 0 && tile->state == TileState::Busy)
            tile->progress->setValue(tile->pendingPercent);
        tile->pendingPercent = -1;
    }
}

// Counts the outcome in the tile's tally and in the window's total, stamped with the time of day,
// and shows Pass or Fail, or Stopped after a store failure.
void GangWindow::onPartFinished(int member, const PartOutcome& finished)
{
    if (member < 0 || member >= tileCount())
        return;
    Tile& tile = *m_tiles[std::size_t(member)];
    // The run words its outcome in English for the log; where the engine showed that very status,
    // the tile shows the engine's text, which is in the user's language.
    PartOutcome outcome = finished;
    if (ProductionRun* run = m_gang.run(member)) {
        const OperationEngine& engine = run->engine();
        // A zero code never takes the engine's text, nor does a code that differs from the
        // engine's last one.
        if (outcome.code != 0 && outcome.code == engine.lastStatusCode() &&
            !engine.lastStatusText().isEmpty())
            outcome.text = engine.lastStatusText();
    }
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
    tile.tally.add(outcome, time);
    m_tally.add(outcome, time);
    // The serial in the outcome replaces the one announced at the start.
    if (outcome.serial)
        tile.serial = *outcome.serial;
    QString detail = outcome.text;
    if (outcome.serial)
        detail = fillTexts(text("IDS_PRODUCTION_SERIAL_IS", QStringLiteral("Serial %s")), {*outcome.serial}) +
                 QLatin1String(": ") + detail;
    tile.pendingPercent = -1;
    // Only a pass fills the bar; a failure leaves it where the part stopped.
    if (outcome.passed())
        tile.progress->setValue(100);
    TileState state = outcome.passed() ? TileState::Pass : TileState::Fail;
    if (m_storeFailed)
        state = TileState::Stopped;
    setTile(member, state, detail);
    // When the programmer was pulled out during the part, the outcome's state is kept for its
    // return and the tile shows Unplugged, still with the detail.
    if (tile.everConnected && !m_gang.connected(member)) {
        tile.beforeUnplugged = state;
        setTile(member, TileState::Unplugged, detail);
    }
    refreshFigures();
    // The window waits for this moment after a yes to leave while parts were running.
    if (m_leaveAfterParts && !partRunning())
        closeNow();
}

// Makes production stop for good. Busy tiles are left to finish, and onPartFinished turns them
// Stopped; unplugged ones become Stopped when they return, through onMemberChanged.
void GangWindow::onStoreFailed(const QString& error)
{
    m_storeFailed = true;
    // Cleared so that a tile added later does not hide this message.
    m_listingShown = false;
    m_status->setText(
        fillTexts(text("IDS_PRODUCTION_STORE_FAILED",
                       QStringLiteral("Production stopped: the production store could not be written.\n%s")),
                  {error}));
    m_status->setVisible(true);
    QPalette palette = m_status->palette();
    // The same red as a FAIL tile's ground.
    palette.setColor(QPalette::WindowText, QColor(0xc6, 0x28, 0x28));
    m_status->setPalette(palette);
    for (int member = 0; member < tileCount(); ++member) {
        Tile& tile = *m_tiles[std::size_t(member)];
        if (tile.state != TileState::Busy && tile.state != TileState::Unplugged)
            setTile(member, TileState::Stopped, tile.detailText);
    }
    // canStart is now false for every member, so all Start buttons turn off.
    updateButtons();
}

// The only place besides onMemberChanged where a tile's state is set; the detail is stored so
// later repaints keep it.
void GangWindow::setTile(int member, TileState state, const QString& detail)
{
    Tile& tile = *m_tiles[std::size_t(member)];
    tile.state = state;
    tile.detailText = detail;
    showTile(member);
}

// Turns the tile's state into its word, ground and ink, fills the detail and counts, and rechecks
// every button.
void GangWindow::showTile(int member)
{
    Tile& tile = *m_tiles[std::size_t(member)];
    QString word;
    QColor ground;
    QColor ink = Qt::white;
    switch (tile.state) {
    case TileState::Connecting:
        word = text("IDS_PRODUCTION_PANEL_PREPARING", QStringLiteral("WAIT"));
        ground = QColor(0x45, 0x5a, 0x64);
        break;
    case TileState::Ready:
        word = text("IDS_PRODUCTION_PANEL_READY", QStringLiteral("READY"));
        ground = QColor(0x15, 0x65, 0xc0);
        break;
    case TileState::Busy:
        word = text("IDS_PRODUCTION_PANEL_BUSY", QStringLiteral("BUSY"));
        ground = QColor(0xff, 0xb3, 0x00);
        ink = Qt::black;
        break;
    case TileState::Pass:
        word = text("IDS_PRODUCTION_PANEL_PASS", QStringLiteral("PASS"));
        ground = QColor(0x2e, 0x7d, 0x32);
        break;
    case TileState::Fail:
        word = text("IDS_PRODUCTION_PANEL_FAIL", QStringLiteral("FAIL"));
        ground = QColor(0xc6, 0x28, 0x28);
        break;
    case TileState::Stopped:
        word = text("IDS_PRODUCTION_PANEL_STOPPED", QStringLiteral("STOPPED"));
        ground = QColor(0x7f, 0x00, 0x00);
        break;
    case TileState::Unplugged:
        word = text("IDS_GANG_UNPLUGGED", QStringLiteral("UNPLUGGED"));
        ground = QColor(0x9e, 0x9e, 0x9e);
        ink = QColor(0x42, 0x42, 0x42);
        break;
    }
    tile.word->setText(word);
    QPalette palette = tile.word->palette();
    palette.setColor(QPalette::Window, ground);
    palette.setColor(QPalette::WindowText, ink);
    // A greyed tile keeps its grey word: the disabled colours are those of the enabled ones.
    palette.setColor(QPalette::Disabled, QPalette::Window, ground);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, ink);
    tile.word->setPalette(palette);
    const QString path = m_gang.path(member);
    tile.word->setAccessibleName(path + QLatin1String(": ") + word);
    QString detail = tile.detailText;
    // Empty details get a default: Connecting says so, and Busy shows the serial if one is known.
    if (tile.state == TileState::Connecting && detail.isEmpty())
        detail = text("IDS_GANG_CONNECTING", QStringLiteral("Connecting..."));
    if (tile.state == TileState::Busy && detail.isEmpty() && !tile.serial.isEmpty())
        detail = fillTexts(text("IDS_PRODUCTION_SERIAL_IS", QStringLiteral("Serial %s")), {tile.serial});
    tile.detail->setText(detail);
    tile.detail->setAccessibleName(detail);
    tile.counts->setText(
        fillTexts(text("IDS_GANG_COUNTS", QStringLiteral("Good %s   Failed %s")),
                  {QString::number(tile.tally.passed()), QString::number(tile.tally.failed())}));
    tile.counts->setAccessibleName(tile.counts->text());
    // Disabling the frame also disables its Start and Stop, which is why the word's disabled
    // colours are set above.
    tile.frame->setEnabled(tile.state != TileState::Unplugged);
    updateButtons();
}

// Start is refused after a store failure, while leaving is under way, while the leave question is
// open, or when GangRun refuses it.
bool GangWindow::canStart(int member) const
{
    return !m_storeFailed && !m_leaveAfterParts && !m_question && m_gang.canStart(member);
}

// A part counts as running when its tile is Busy or its run is busy with more than preparation, so
// a programmer still preparing neither blocks leaving nor enables Stop.
bool GangWindow::partRunning() const
{
    for (int member = 0; member < tileCount(); ++member) {
        const ProductionRun* run = m_gang.run(member);
        if (m_tiles[std::size_t(member)]->state == TileState::Busy ||
            (run && run->busy() && !run->preparing()))
            return true;
    }
    return false;
}

// Returns GangRun's count of parts started, and 0 when refused.
int GangWindow::startAll()
{
    if (m_storeFailed || m_leaveAfterParts || m_question)
        return 0;
    const int started = m_gang.startAll();
    // partStarted comes once the store reserved the serial: busy from now on.
    for (int member = 0; member < tileCount(); ++member) {
        const ProductionRun* run = m_gang.run(member);
        if (run && run->busy() && m_tiles[std::size_t(member)]->state != TileState::Busy)
            setTile(member, TileState::Busy, QString());
    }
    updateButtons();
    return started;
}

// Parts end through partFinished, which is where the tiles change.
void GangWindow::stopAll()
{
    m_gang.stopAll();
}

// False for a member out of range or one that may not start, and when GangRun refuses the part.
bool GangWindow::startTile(int member)
{
    if (member < 0 || member >= tileCount() || !canStart(member) || !m_gang.startPart(member))
        return false;
    if (m_tiles[std::size_t(member)]->state != TileState::Busy)
        setTile(member, TileState::Busy, QString());
    return true;
}

void GangWindow::stopTile(int member)
{
    if (member >= 0 && member < tileCount())
        m_gang.stop(member);
}

// Every ending (Leave, reject, accept) comes here; until the user has said yes, the question is
// asked and the window stays. closeNow sets m_leaveConfirmed and calls QDialog::done itself.
void GangWindow::done(int result)
{
    if (!m_leaveConfirmed) {
        askToLeave();
        return;
    }
    QDialog::done(result);
}

// These keys are always accepted, so QDialog never turns Escape into a reject.
void GangWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!event->isAutoRepeat()) // a key held down starts one round, not a batch
            startAll();
        event->accept();
        return;
    case Qt::Key_Escape:
        // A first Escape stops the running parts; once none runs, the next one asks to leave.
        if (partRunning())
            stopAll();
        else
            askToLeave();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// The window's close button: unconfirmed, the close is ignored and the question asked instead.
void GangWindow::closeEvent(QCloseEvent* event)
{
    if (m_leaveConfirmed) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    askToLeave();
}

// At most one question is open, and none while the window already waits for parts to stop to
// close.
void GangWindow::askToLeave()
{
    if (m_question || m_leaveAfterParts)
        return;
    m_question = openLeaveQuestion(this, QStringLiteral("gangLeaveQuestion"), m_texts, [this](bool yes) {
        m_question = nullptr;
        updateButtons();
        if (yes)
            leaveNow();
    });
    // canStart looks at m_question, so the Start buttons turn off while the question is open.
    updateButtons();
}

// With parts running the window stops them and waits, showing why; onPartFinished calls closeNow
// after the last one. Otherwise it closes at once.
void GangWindow::leaveNow()
{
    if (partRunning()) {
        // Running parts are stopped first: they end as cancelled, and the window closes then.
        m_leaveAfterParts = true;
        m_gang.stopAll();
        // Cleared so that a tile arriving now does not hide the stopping notice.
        m_listingShown = false;
        m_status->setText(text("IDS_GANG_STOPPING", QStringLiteral("Stopping the running parts...")));
        m_status->setVisible(true);
        updateButtons();
        return;
    }
    closeNow();
}

// Marks the leave as confirmed so done lets the window close, and stops the tick first.
void GangWindow::closeNow()
{
    m_leaveAfterParts = false;
    m_leaveConfirmed = true;
    m_tick->stop();
    QDialog::done(QDialog::Rejected);
}

// Fills the window's figures from m_tally: an empty yield shows "-", otherwise the value with a
// percent sign. The rate uses the time since the first part began, 0 before any, and shows "-"
// when partsPerHour gives no value.
void GangWindow::refreshFigures()
{
    m_good->setText(QString::number(m_tally.passed()));
    m_failed->setText(QString::number(m_tally.failed()));
    const QString yield = m_tally.yieldText();
    m_yield->setText(yield.isEmpty() ? QStringLiteral("-") : yield + QLatin1Char('%'));
    const auto rate = m_tally.partsPerHour(m_sinceFirstPart.isValid() ? m_sinceFirstPart.elapsed() : 0);
    m_rate->setText(rate ? QString::number(*rate) : QStringLiteral("-"));
    for (const auto& [caption, value] : m_figures)
        value->setAccessibleName(caption->text() + QLatin1Char(' ') + value->text());
    // Called every tick too, so the buttons are rechecked at least once a second.
    updateButtons();
}

// Start on a tile when that member may start and is not Busy; Stop when a part runs there, by the
// same test as partRunning. Start All follows any Start, Stop All any running part, and while
// leaving waits for parts only the question's way out is gone: Stop, Stop All and Leave are all
// off.
void GangWindow::updateButtons()
{
    bool anyStart = false;
    for (int member = 0; member < tileCount(); ++member) {
        Tile& tile = *m_tiles[std::size_t(member)];
        const bool startable = canStart(member) && tile.state != TileState::Busy;
        anyStart = anyStart || startable;
        tile.start->setEnabled(startable);
        const ProductionRun* run = m_gang.run(member);
        tile.stop->setEnabled(!m_leaveAfterParts &&
                              (tile.state == TileState::Busy || (run && run->busy() && !run->preparing())));
    }
    m_startAll->setEnabled(anyStart);
    m_stopAll->setEnabled(!m_leaveAfterParts && partRunning());
    m_leave->setEnabled(!m_leaveAfterParts);
}

} // namespace kq
