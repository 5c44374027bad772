/*
 * Carries out Open, Open into scratch and Save for the main buffer as a small state machine (Idle,
 * Choosing, Checking, Loading, Saving) that refuses a new command while one runs. Open asks for a
 * path, asks before dropping unsaved edits, then probes the file on a worker thread; the probe
 * comes back queued to checked(), which shows the buffer-setting dialog and either places an
 * already parsed record image at once or hands a plain file to ImageFileTask, whose finished
 * signal leads to loadDone. The scratch variant reads and places the image into a separate byte
 * vector on the worker thread and hands it out through scratchLoaded without touching the model.
 * Save runs through the same task and ends in saveDone; every outcome ends in end(), which returns
 * to Idle and emits finished.
 */
#include "files/ui/FileCommands.h"

#include "buffer/BufferModel.h"
#include "files/RecentFiles.h"
#include "files/ui/CBufferDlg.h"
#include "settings/OptionSettings.h"
#include "settings/SettingsStore.h"
#include "settings/SpecialStrings.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace kq {
namespace {

/// Puts each argument in place of the next "%s" of a language text.
QString withArgs(QString text, std::initializer_list<QString> args)
{
    // The search restarts after the inserted text, so a "%s" inside an argument is kept: "Open %s?
    // %s" with {"a%s", "b"} gives "Open a%s? b". Extra arguments are ignored and unmatched "%s"
    // stay.
    qsizetype from = 0;
    for (const QString& arg : args) {
        const qsizetype at = text.indexOf(QLatin1String("%s"), from);
        if (at < 0)
            break;
        text.replace(at, 2, arg);
        from = at + arg.size();
    }
    return text;
}

QString shownPath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

/// "Hex Files[*.hex]" with the patterns Qt's dialog reads from the parentheses.
QString filter(const char* description, const char* patterns)
{
    // ("Hex Files[*.hex]", "*.hex;*.ihx") gives "Hex Files[*.hex] (*.hex *.ihx)"; the dialog hides
    // the parenthesised part.
    QString qtPatterns = QLatin1String(patterns);
    qtPatterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    return QStringLiteral("%1 (%2)").arg(QLatin1String(description), qtPatterns);
}

// Read as Intel HEX by their extension when their content does not tell (see ImageFormat).
constexpr char kHexFilter[] = "Hex Files[*.hex;*.ihex;*.ihx;*.h86]";
constexpr char kHexPatterns[] = "*.hex;*.ihex;*.ihx;*.h86";
// Saved as S-records by their extension (ImageFormat::SRecord); the first is the default suffix.
constexpr char kSRecordFilter[] = "S-Record Files[*.srec;*.s19;*.s28;*.s37;*.mot]";
constexpr char kSRecordPatterns[] = "*.srec;*.s19;*.s28;*.s37;*.mot";

// Returns an empty string when the dialog is cancelled, otherwise the first selected file.
QString runFileDialog(QWidget* parent, CXFileDialog::Mode mode, const QStringList& filters,
                      const QString& defaultSuffix, const CMultiLanguage* texts, const QString& historyPath)
{
    CXFileDialog dialog(mode, texts, parent, historyPath);
    dialog.setNameFilters(filters);
    if (!defaultSuffix.isEmpty()) {
        dialog.setDefaultSuffix(defaultSuffix);
        // A name typed without extension takes the chosen filter's: "Rom Files" saves x as x.rom.
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog, defaultSuffix](const QString& f) {
                             // "Rom Files[*.rom] (*.rom)" yields "rom)" after the "(*.", cut at
                             // ')' to "rom". "All Files[*.*] (*)" has no "(*." and keeps the
                             // default suffix, as would a pattern "*.*", whose suffix "*" is
                             // rejected.
                             const qsizetype star = f.indexOf(QLatin1String("(*."));
                             // The first pattern's: "(*.srec *.s19 ...)" gives "srec".
                             QString suffix = star < 0 ? QString() : f.mid(star + 3);
                             const auto stop = std::find_if(suffix.cbegin(), suffix.cend(), [](QChar c) {
                                 return c == QLatin1Char(' ') || c == QLatin1Char(')');
                             });
                             suffix.truncate(stop - suffix.cbegin());
                             dialog.setDefaultSuffix(
                                 suffix.isEmpty() || suffix == QLatin1String("*") ? defaultSuffix : suffix);
                         });
    }
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

} // namespace

FileCommands::FileCommands(BufferModel& model, SettingsStore& settings, const CMultiLanguage& texts,
                           QWidget* window)
    : QObject(window), m_model(model), m_settings(settings), m_texts(texts), m_window(window), m_task(model)
{
    // The dialogs and message boxes are reached through these members, each set to a function that
    // runs the real dialog modally.
    m_chooseFile = [this](QWidget* parent, CXFileDialog::Mode mode, const QStringList& filters,
                          const QString& suffix) {
        return runFileDialog(parent, mode, filters, suffix, &m_texts, m_historyPath);
    };
    m_chooseSetting = [this](QWidget* parent, std::uint64_t fileLength, std::uint32_t capacity,
                             BufferSetting& setting) {
        CBufferDlg dialog(fileLength, capacity, setting, &m_texts, parent);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        setting = dialog.setting();
        return true;
    };
    m_message = [](QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& message) {
        QMessageBox box(icon, caption, message, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    m_ask = [](QWidget* parent, const QString& caption, const QString& question) {
        QMessageBox box(QMessageBox::Question, caption, question, QMessageBox::Yes | QMessageBox::No, parent);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };

    // m_checker lives on the check thread, so functors queued to it run there; it is deleted on
    // that thread when the thread finishes.
    m_checkThread.setObjectName(QStringLiteral("kq file check"));
    m_checker = new QObject;
    m_checker->moveToThread(&m_checkThread);
    connect(&m_checkThread, &QThread::finished, m_checker, &QObject::deleteLater);
    m_checkThread.start();

    // Every change since the last load, save or reset is a change the user could lose.
    connect(&m_model, &BufferModel::changed, this, [this] { m_unsaved = true; });
    connect(&m_model, &BufferModel::reset, this, [this] { m_unsaved = false; });
    connect(&m_task, &ImageFileTask::progress, this, &FileCommands::progress);
    // One finished signal serves both load and save; m_state chooses which handler gets it, and
    // any other state ignores it.
    connect(&m_task, &ImageFileTask::finished, this, [this](bool ok, const QString& error) {
        if (m_state == State::Loading)
            loadDone(m_path, ok, error);
        else if (m_state == State::Saving)
            saveDone(m_path, ok, error);
    });
}

FileCommands::~FileCommands()
{
    // A check still running stops at its next block; its posted result dies with this object.
    m_cancelCheck = true;
    // quit lets the functor now running on the check thread return before wait joins the thread.
    m_checkThread.quit();
    m_checkThread.wait();
}

QStringList FileCommands::openFilters()
{
    return {filter("Support Files[*.hex;*.bin;*.rom]", "*.hex;*.bin;*.rom"),
            filter(kHexFilter, kHexPatterns),
            filter(kSRecordFilter, kSRecordPatterns),
            filter("Binary Files[*.bin]", "*.bin"),
            filter("Rom Files[*.rom]", "*.rom"),
            filter("All Files[*.*]", "*")};
}

QStringList FileCommands::saveFilters()
{
    // Each entry saves in its own format: the name's extension chooses it (imageFormatOf).
    return {filter("Binary Files[*.bin]", "*.bin"), filter("Rom Files[*.rom]", "*.rom"),
            filter("Intel HEX Files[*.hex;*.ihex;*.ihx;*.h86]", kHexPatterns),
            filter(kSRecordFilter, kSRecordPatterns), filter("All Files[*.*]", "*")};
}

QString FileCommands::text(const char* key) const
{
    return specialString(&m_texts, key);
}

QString FileCommands::openCaption() const
{
    return text("IDS_FILE_OPEN_CAPTION");
}

QStringList FileCommands::recentFiles() const
{
    return RecentFiles::load(m_settings);
}

// Any state other than Idle, Choosing included, refuses the command and only reports IDS_FILE_BUSY
// in the status text.
bool FileCommands::refuseWhileBusy()
{
    if (m_state != State::Idle) {
        emit statusText(text("IDS_FILE_BUSY"));
        return true;
    }
    return false;
}

void FileCommands::open()
{
    // A buffer of size 0 has nowhere to load, so Open does nothing.
    if (refuseWhileBusy() || m_model.size() == 0)
        return;
    m_scratch = false;
    // Choosing covers the file dialog's own event loop, so a command triggered meanwhile is
    // refused.
    m_state = State::Choosing;
    const QString path = m_chooseFile(m_window, CXFileDialog::Open, openFilters(), QString());
    m_state = State::Idle;
    if (!path.isEmpty())
        openFile(path);
}

void FileCommands::openFile(const QString& path)
{
    if (refuseWhileBusy() || m_model.size() == 0 || path.isEmpty())
        return;
    m_state = State::Choosing;
    // The model can be busy with its own work even while these commands are idle.
    if (m_model.isBusy()) {
        fail(openCaption(), text("IDS_FILE_BUSY"));
        return end(false);
    }
    // The question is asked only when edits are unsaved, the load goes to the model rather than to
    // a scratch vector, and askBeforeDiscardingEdits is on.
    if (m_unsaved && !m_scratch && askBeforeDiscardingEdits(m_settings)) {
        const bool replace =
            m_ask(m_window, openCaption(), withArgs(text("IDS_FILE_REPLACE_EDITS"), {shownPath(path)}));
        if (!replace)
            return end(false);
    }

    // m_path keeps the path for the finished handler, and the cancel flag is reset so this probe
    // does not start cancelled.
    m_state = State::Checking;
    m_path = path;
    m_cancelCheck = false;
    emit statusText(withArgs(text("IDS_FILE_LOADING"), {QFileInfo(path).fileName()}));
    // The outer functor runs on the check thread; its progress callback only polls m_cancelCheck,
    // and the probe is handed back in a shared_ptr to a functor queued to this object's thread.
    QMetaObject::invokeMethod(
        m_checker,
        [this, path] {
            auto probe =
                std::make_shared<ImageFileProbe>(probeImageFile(path, [this](std::uint64_t, std::uint64_t) {
                    return !m_cancelCheck.load(std::memory_order_relaxed);
                }));
            QMetaObject::invokeMethod(
                this, [this, path, probe] { checked(path, probe); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void FileCommands::checked(const QString& path, std::shared_ptr<ImageFileProbe> probe)
{
    const QString shown = shownPath(path);
    // Any problem other than None is reported and ends the command.
    switch (probe->problem) {
    case FileProblem::None:
        break;
    case FileProblem::Missing:
        fail(openCaption(), withArgs(text("IDS_FILE_MISSING"), {shown}));
        return end(false);
    case FileProblem::Folder:
        fail(openCaption(), withArgs(text("IDS_FILE_IS_FOLDER"), {shown}));
        return end(false);
    case FileProblem::NotRegular:
        fail(openCaption(), withArgs(text("IDS_FILE_NOT_REGULAR"), {shown}));
        return end(false);
    case FileProblem::NoPermission:
        fail(openCaption(), withArgs(text("IDS_FILE_NO_PERMISSION"), {shown}));
        return end(false);
    case FileProblem::Unreadable:
        fail(openCaption(), withArgs(text("IDS_FILE_READ_FAIL"), {shown, probe->error}));
        return end(false);
    }

    const auto capacity = std::uint32_t(m_model.size());
    BufferSetting setting;
    // The fill choice is remembered across opens and seeds the setting dialog.
    setting.fillEnabled = m_fillEnabled;
    setting.fillValue = m_fillValue;
    m_state = State::Choosing;
    // A cancelled setting dialog clears the loading text from the status line.
    if (!m_chooseSetting(m_window, probe->length, capacity, setting)) {
        emit statusText(QString());
        return end(false);
    }
    m_fillEnabled = setting.fillEnabled;
    m_fillValue = setting.fillValue;
    // Counted before branching; loadDone warns when it is not 0.
    m_dropped = bytesBeyondBuffer(*probe, setting, capacity);

    if (m_scratch)
        return startScratch(path, setting);
    // A record file was already parsed by the probe, so it is placed at once without the task; a
    // failure to place it is reported as busy.
    if (probe->records) {
        m_state = State::Loading;
        const bool placed = placeParsed(path, *probe, setting);
        return loadDone(path, placed, placed ? QString() : text("IDS_FILE_BUSY"));
    }
    m_state = State::Loading;
    // A task that refuses to start is reported at once as busy.
    if (!m_task.load(path, setting))
        loadDone(path, false, text("IDS_FILE_BUSY"));
}

std::uint64_t FileCommands::bytesBeyondBuffer(const ImageFileProbe& probe, const BufferSetting& setting,
                                              std::uint64_t capacity)
{
    // The file's bytes from fileOffset on land from bufferOffset on; room is what is left there.
    const std::uint64_t room = setting.bufferOffset < capacity ? capacity - setting.bufferOffset : 0;
    // With fileOffset 0x200 the first byte left out is 0x1200, so a 0x2000-byte binary drops 0xE00
    // bytes; a sparse record image counts only the bytes it holds from there on.
    const std::uint64_t firstLeftOut = std::uint64_t(setting.fileOffset) + room;
    if (probe.records)
        return probe.image.dataSizeIn(firstLeftOut, ImageBuffer::kAddressSpace);
    return probe.length > firstLeftOut ? probe.length - firstLeftOut : 0;
}

bool FileCommands::placeParsed(const QString& path, const ImageFileProbe& probe, const BufferSetting& s)
{
    Q_UNUSED(path);
    const auto capacity = std::uint32_t(m_model.size());
    const ImageBuffer& image = probe.image;
    BufferError placed;
    if (s.fillEnabled) {
        // With the fill the whole buffer is rewritten: placeImage writes the fill and the image.
        placed =
            m_model.modify(0, capacity, [&](std::uint8_t* first) { placeImage(image, s, first, capacity); });
    } else {
        // Without the fill only the copied bytes change.
        const std::uint64_t length = image.length();
        // length 0x3000, fileOffset 0x1000, capacity 0x10000, bufferOffset 0xF800 give min(0x2000,
        // 0x800) = 0x800; an offset at or past its end gives 0.
        const std::uint64_t count =
            s.fileOffset >= length || s.bufferOffset >= capacity
                ? 0
                : std::min<std::uint64_t>(length - s.fileOffset, capacity - s.bufferOffset);
        placed = m_model.modify(s.bufferOffset, count, [&](std::uint8_t* first) {
            image.copyOut(s.fileOffset, first, std::size_t(count));
        });
    }
    // Any BufferError other than None counts as a failed load.
    return placed == BufferError::None;
}

void FileCommands::loadDone(const QString& path, bool ok, const QString& error)
{
    if (!ok) {
        fail(openCaption(), withArgs(text("IDS_FILE_READ_FAIL"), {shownPath(path), error}));
        emit statusText(QString());
        return end(false);
    }
    // A successful load starts from a state with nothing to lose.
    m_unsaved = false;
    rememberFile(path);
    const QString name = QFileInfo(path).fileName();
    if (m_dropped == 0) {
        emit statusText(withArgs(text("IDS_FILE_LOADED"), {name}));
        return end(true);
    }
    // The bytes past the buffer's end are left out: never silently. The load has ended (its
    // progress is gone) by the time the message asks to be read.
    const QString count = QLocale().toString(qulonglong(m_dropped));
    emit statusText(withArgs(text("IDS_FILE_LOADED_CUT"), {name, count}));
    end(true);
    m_message(m_window, QMessageBox::Warning, openCaption(),
              withArgs(text("IDS_FILE_CUT"), {shownPath(path), count, QLocale().toString(m_model.size())}));
}

void FileCommands::openScratch()
{
    if (refuseWhileBusy() || m_model.size() == 0)
        return;
    m_state = State::Choosing;
    const QString path = m_chooseFile(m_window, CXFileDialog::Open, openFilters(), QString());
    m_state = State::Idle;
    if (path.isEmpty())
        return;
    // openFile queues the probe and returns with m_state at Checking; m_scratch then steers
    // checked() to startScratch.
    m_scratch = true;
    openFile(path);
    // A refused start (busy, an empty buffer) leaves the next Open a plain one.
    if (m_state == State::Idle)
        m_scratch = false;
}

void FileCommands::startScratch(const QString& path, const BufferSetting& setting)
{
    m_state = State::Loading;
    const auto capacity = std::uint32_t(m_model.size());
    // Without the fill the image lands on the buffer's own bytes, as an Open would.
    auto bytes = std::make_shared<ByteVector>(capacity);
    // The copy of the model's bytes is made here, before the worker starts.
    if (!setting.fillEnabled && capacity > 0)
        m_model.read(0, capacity, bytes->data());
    m_cancelCheck = false;
    QMetaObject::invokeMethod(
        m_checker,
        [this, path, setting, capacity, bytes] {
            ImageBuffer image;
            BufferSetting placement;
            QString error;
            // Runs on the check thread; progress is emitted from there, and the cancel flag is
            // polled after each step.
            const bool ok = readImageFile(path, setting, capacity, image, placement, &error,
                                          [this](std::uint64_t done, std::uint64_t total) {
                                              emit progress(done, total);
                                              return !m_cancelCheck.load(std::memory_order_relaxed);
                                          });
            // The bytes are placed with the placement readImageFile returned, not the dialog's
            // setting.
            if (ok)
                placeImage(image, placement, bytes->data(), capacity);
            QMetaObject::invokeMethod(
                this,
                [this, path, ok, error, bytes] {
                    if (!ok) {
                        fail(openCaption(), withArgs(text("IDS_FILE_READ_FAIL"), {shownPath(path), error}));
                        emit statusText(QString());
                        return end(false);
                    }
                    // The model, m_unsaved and the recent files are left as they were; only the
                    // receivers of scratchLoaded get the bytes.
                    emit scratchLoaded(path, bytes);
                    end(true);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void FileCommands::save()
{
    if (refuseWhileBusy())
        return;
    if (m_model.isBusy()) {
        // Choosing holds while the message box runs its own event loop; end then returns to Idle.
        m_state = State::Choosing;
        fail(text("IDS_FILE_SAVE_CAPTION"), text("IDS_FILE_BUSY"));
        return end(false);
    }
    m_state = State::Choosing;
    // "bin" is the suffix for a typed name without extension until a filter with its own suffix is
    // chosen.
    const QString path = m_chooseFile(m_window, CXFileDialog::Save, saveFilters(), QStringLiteral("bin"));
    if (path.isEmpty()) {
        m_state = State::Idle;
        return;
    }
    m_state = State::Saving;
    m_path = path;
    emit statusText(withArgs(text("IDS_FILE_SAVING"), {QFileInfo(path).fileName()}));
    // A task that refuses to start is reported at once as busy.
    if (!m_task.save(path))
        saveDone(path, false, text("IDS_FILE_BUSY"));
}

void FileCommands::saveDone(const QString& path, bool ok, const QString& error)
{
    if (!ok) {
        fail(text("IDS_FILE_SAVE_CAPTION"), withArgs(text("IDS_FILE_SAVE_FAIL"), {shownPath(path), error}));
        emit statusText(QString());
        return end(false);
    }
    m_unsaved = false;
    rememberFile(path);
    emit statusText(withArgs(text("IDS_FILE_SAVED"), {QFileInfo(path).fileName()}));
    end(true);
}

void FileCommands::fail(const QString& caption, const QString& message)
{
    m_message(m_window, QMessageBox::Warning, caption, message);
}

void FileCommands::end(bool ok)
{
    // m_scratch is cleared as well, so every finished command leaves the next Open a plain one.
    m_state = State::Idle;
    m_scratch = false;
    emit finished(ok);
}

void FileCommands::rememberFile(const QString& path)
{
    const QStringList before = RecentFiles::load(m_settings);
    // recentFilesChanged is emitted only when the stored list differs from before the add.
    if (RecentFiles::add(m_settings, QFileInfo(path).absoluteFilePath()) != before)
        emit recentFilesChanged();
}

} // namespace kq
