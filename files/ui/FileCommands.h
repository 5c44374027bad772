#pragma once

#include "files/ImageFile.h"
#include "files/ImageFileProbe.h"
#include "files/ImageFileTask.h"
#include "buffer/LargeBytes.h"
#include "files/ui/CXFileDialog.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace kq {

class BufferModel;
class CMultiLanguage;
class SettingsStore;

/// The window side of File > Open and File > Save for the main window.
///
/// Open: (asks first when the buffer holds unsaved changes) the file chooser; then, off the
/// window's thread, the file is checked and an Intel HEX or S-record file parsed, so a file that cannot be
/// loaded is refused with one message before anything else; then the Buffer Setting dialog; then
/// the data is placed into the model, whose changed signal repaints the editor and the checksum.
/// Save: the file chooser, then the whole buffer is written off the window's thread (Intel HEX
/// or S-records by the extension, anything else raw), replacing an existing file only once it is written
/// completely. Any failure shows one message and changes neither the buffer nor an existing file.
///
/// Every modal window goes through a replaceable function, so tests run without modal loops.
class FileCommands : public QObject
{
    Q_OBJECT

public:
    /// The chosen path, or empty when the user cancelled.
    using FileChooser = std::function<QString(QWidget* parent, CXFileDialog::Mode mode,
                                              const QStringList& filters, const QString& defaultSuffix)>;
    /// Shows the Buffer Setting dialog; false when cancelled. setting holds the proposal and
    /// receives the choice.
    using BufferSettingChooser = std::function<bool(QWidget* parent, std::uint64_t fileLength,
                                                    std::uint32_t capacity, BufferSetting& setting)>;
    using MessageBox = std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                          const QString& text)>;
    /// A yes/no question; true for yes.
    using Question = std::function<bool(QWidget* parent, const QString& caption, const QString& text)>;

    FileCommands(BufferModel& model, SettingsStore& settings, const CMultiLanguage& texts, QWidget* window);
    ~FileCommands() override;

    /// File > Open: the chooser, then openFile. Nothing without a buffer (no chip selected).
    void open();
    /// Opens path as File > Open does after the chooser (a dropped file, a recent file).
    void openFile(const QString& path);
    /// File > Save.
    void save();
    /// The file chooser, the file's check and the Buffer Setting dialog as for File > Open, then
    /// the image is placed as Open would place it, but into a copy of the buffer, off the
    /// window's thread: scratchLoaded hands the copy over, and the buffer stays as it is (a
    /// compare with a file). Without the fill, the bytes the image leaves alone are the buffer's.
    void openScratch();

    /// The recently opened and saved files, most recent first.
    QStringList recentFiles() const;

    /// From the chooser until the load or save has ended.
    bool isBusy() const { return m_state != State::Idle; }
    /// Whether the buffer changed since the last load, save or reset.
    bool hasUnsavedEdits() const { return m_unsaved; }

    /// The open dialog's filters ("Hex Files[*.hex] (*.hex)", ...), in their order.
    static QStringList openFilters();
    static QStringList saveFilters();

    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    void setBufferSettingChooser(BufferSettingChooser chooser) { m_chooseSetting = std::move(chooser); }
    void setMessageBox(MessageBox box) { m_message = std::move(box); }
    void setQuestion(Question question) { m_ask = std::move(question); }
    /// The number of bytes of a file (or of an image's records) that the buffer has no room for
    /// with that placement: those beyond its end, counted from the file offset on.
    static std::uint64_t bytesBeyondBuffer(const ImageFileProbe& probe, const BufferSetting& setting,
                                           std::uint64_t capacity);
    /// Where the file dialog keeps its folder history (default: FolderHistory::defaultFilePath()).
    void setFolderHistoryPath(const QString& path) { m_historyPath = path; }

    /// The fill choice the next Buffer Setting dialog proposes (kept until the program ends).
    bool fillEnabled() const { return m_fillEnabled; }
    std::uint8_t fillValue() const { return m_fillValue; }

signals:
    void recentFilesChanged();
    /// A text for the status bar.
    void statusText(const QString& text);
    /// Progress of a running load or save.
    void progress(quint64 done, quint64 total);
    /// A command that got past its chooser has ended (ok: the buffer was loaded or saved).
    void finished(bool ok);
    /// openScratch placed path's image into bytes (as many as the buffer had when it started).
    void scratchLoaded(const QString& path, std::shared_ptr<const kq::ByteVector> bytes);

private:
    enum class State
    {
        Idle,
        Choosing,
        Checking,
        Loading,
        Saving,
    };

    void checked(const QString& path, std::shared_ptr<ImageFileProbe> probe);
    void loadDone(const QString& path, bool ok, const QString& error);
    void saveDone(const QString& path, bool ok, const QString& error);
    bool placeParsed(const QString& path, const ImageFileProbe& probe, const BufferSetting& setting);
    void startScratch(const QString& path, const BufferSetting& setting);
    void fail(const QString& caption, const QString& text);
    void end(bool ok);
    void rememberFile(const QString& path);
    bool refuseWhileBusy();
    QString text(const char* key) const;
    QString openCaption() const;

    BufferModel& m_model;
    SettingsStore& m_settings;
    const CMultiLanguage& m_texts;
    QPointer<QWidget> m_window;
    ImageFileTask m_task;
    QThread m_checkThread;
    QObject* m_checker = nullptr;
    std::atomic<bool> m_cancelCheck{false};
    State m_state = State::Idle;
    bool m_unsaved = false;
    bool m_scratch = false; ///< the running open goes into a copy of the buffer (openScratch)
    bool m_fillEnabled = true;
    std::uint8_t m_fillValue = 0xFF;
    QString m_path;
    /// Bytes of the file being loaded that lie beyond the buffer's end and are left out.
    std::uint64_t m_dropped = 0;
    QString m_historyPath;
    FileChooser m_chooseFile;
    BufferSettingChooser m_chooseSetting;
    MessageBox m_message;
    Question m_ask;
};

} // namespace kq
