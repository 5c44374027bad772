#pragma once

#include "app/ui/ProductionWindow.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <vector>

class QFrame;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kq {

class CMultiLanguage;
class GangRun;
struct PartOutcome;

/// Production mode on several programmers at once: one tile per programmer of a GangRun, each
/// with its identity (port path, type, firmware), the chip, a progress bar, a large PASS / FAIL /
/// BUSY / READY word, the running or last serial, its good and failed counts and its own Start and
/// Stop; over all of them Start All, Stop All, the total counts, yield and parts per hour, and
/// Leave. Enter or Space starts all, Esc stops all while something runs and leaves otherwise.
///
/// A tile appears when the gang finds its programmer. A programmer that is unplugged greys its
/// tile (disabled, UNPLUGGED) while the others go on; plugged in again, its tile comes back.
///
/// Everything comes from the gang's signals: the window never waits on a programmer, the store or
/// a listing. Leaving asks first; running parts are stopped, and the window closes once they ended.
class GangWindow : public QDialog
{
    Q_OBJECT

public:
    enum ControlId
    {
        IdStatus = 1500,
        IdGoodLabel = 1501,
        IdGood = 1502,
        IdFailedLabel = 1503,
        IdFailed = 1504,
        IdYieldLabel = 1505,
        IdYield = 1506,
        IdRateLabel = 1507,
        IdRate = 1508,
        IdStartAll = 1509,
        IdStopAll = 1510,
        IdLeave = 1511,
        IdKeysHint = 1512,
        IdTiles = 1513,
    };
    /// A tile's controls: kTileIdBase + member * kTileIdStride + one of these.
    enum TileControl
    {
        TileFrame = 0,
        TileIdentity = 1,
        TileChip = 2,
        TileWord = 3,
        TileDetail = 4,
        TileCounts = 5,
        TileProgress = 6,
        TileStart = 7,
        TileStop = 8,
    };
    static constexpr int kTileIdBase = 2000;
    static constexpr int kTileIdStride = 10;
    static constexpr int kDialogNumber = 174;
    /// The progress bars show the latest progress this often while parts run.
    static constexpr int kProgressMs = 50;

    /// What a tile's word shows.
    enum class TileState
    {
        Connecting, ///< found, its programmer not connected or its run not prepared yet
        Ready,
        Busy,
        Pass,
        Fail,
        Stopped,   ///< the store failed or the run could not be prepared
        Unplugged, ///< connected once and gone since: the tile is greyed
    };

    /// chipName is the project's chip as the tiles show it.
    GangWindow(GangRun& gang, const QString& projectName, const QString& chipName,
               const CMultiLanguage* texts, QWidget* parent = nullptr);
    ~GangWindow() override;

    int tileCount() const { return int(m_tiles.size()); }
    QWidget* tile(int member) const;
    TileState tileState(int member) const;
    /// The serial the tile shows: the running part's, or the last part's.
    QString tileSerial(int member) const;
    const ProductionTally& tileTally(int member) const;
    /// Over every programmer.
    const ProductionTally& tally() const { return m_tally; }

    /// Start All (Enter, Space): how many parts started.
    int startAll();
    void stopAll();
    bool startTile(int member);
    void stopTile(int member);

    /// Leaving asks first (Leave, Esc when nothing runs, the window's close): these end in the
    /// question, and the dialog closes only once it was answered Yes.
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Tile;
    QString text(const char* key, const QString& english) const;
    int tileId(int member, TileControl control) const;
    void addTile(int member);
    void placeTiles();
    void onMemberChanged(int member);
    void onPrepared(int member, bool ok, const QString& error);
    void onPartStarted(int member, const QString& serial);
    void onPartProgress(int member, int percent);
    void showProgress();
    void onPartFinished(int member, const PartOutcome& outcome);
    void onStoreFailed(const QString& error);
    void setTile(int member, TileState state, const QString& detail);
    void showTile(int member);
    bool canStart(int member) const;
    /// Some member runs a part (not only prepares).
    bool partRunning() const;
    void refreshFigures();
    void updateButtons();
    void askToLeave();
    void leaveNow();
    void closeNow();

    GangRun& m_gang;
    QString m_chipName;
    const CMultiLanguage* m_texts;
    std::vector<Tile*> m_tiles;
    ProductionTally m_tally;
    QElapsedTimer m_sinceFirstPart;
    bool m_storeFailed = false;
    bool m_leaveConfirmed = false;
    bool m_leaveAfterParts = false; ///< closes once every running part has ended
    bool m_listingShown = true;     ///< the status still says the programmers are looked for

    QLabel* m_status;
    QGridLayout* m_grid;
    QWidget* m_tileArea;
    QLabel* m_good;
    QLabel* m_failed;
    QLabel* m_yield;
    QLabel* m_rate;
    QPushButton* m_startAll;
    QPushButton* m_stopAll;
    QPushButton* m_leave;
    QTimer* m_tick;
    QTimer* m_progressTimer;
    std::vector<std::pair<QLabel*, QLabel*>> m_figures;
    QDialog* m_question = nullptr;
};

} // namespace kq
