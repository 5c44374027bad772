#pragma once

#include "buffer/LargeBytes.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace kq {

class BufferModel;
class CHexEditCtrl;
class CMultiLanguage;
class FileCommands;
class ByteDiff;
class OperationEngine;

/// The window's Blank Check, Compare With File, Compare With Chip and Next/Previous Difference.
///
/// The chip's side runs in the engine (a blank check; a compare that reads the chip into an area
/// of its own). A file is loaded as File > Open loads it, through the same dialogs, into a copy of
/// the buffer, and compared here once it is in memory. Either compare leaves the buffer as it is
/// and marks the differing bytes in the editor, with their count and the first one's address in
/// the status bar; F3 and Shift+F3 then go from one difference to the next.
class CompareCommands : public QObject
{
    Q_OBJECT

public:
    /// Shows a message box.
    using Message = std::function<void(QMessageBox::Icon icon, const QString& text)>;

    CompareCommands(BufferModel& model, CHexEditCtrl& editor, FileCommands& files,
                    const CMultiLanguage& texts, QObject* parent = nullptr);
    /// Waits for a file compare that is still being worked out.
    ~CompareCommands() override;

    /// The engine of the opened session; without one the chip commands do nothing.
    void setEngine(OperationEngine* engine);
    void setMessage(Message message) { m_message = std::move(message); }

    void blankCheck();
    void compareWithFile();
    void compareWithChip();
    /// Next (forward) or previous difference; a status text when none is marked.
    void goToDifference(bool forward);

signals:
    /// A text for the result pane of the status bar.
    void statusText(const QString& text);

private:
    void fileLoaded(const QString& path, std::shared_ptr<const ByteVector> bytes);
    void fileCompared(const QString& path, std::shared_ptr<const ByteDiff> diff, quint64 generation);
    void chipCompared();
    void operationCompleted(quint32 code);
    QString text(const char* key) const;

    BufferModel& m_model;
    CHexEditCtrl& m_editor;
    FileCommands& m_files;
    const CMultiLanguage& m_texts;
    QPointer<OperationEngine> m_engine;
    Message m_message;
    bool m_comparingFile = false;
    /// Counts the buffer's changes: a file compare worked out on a copy is shown only when the
    /// buffer has not changed since the copy was taken.
    quint64 m_generation = 0;
    QPointer<QThread> m_worker;
};

} // namespace kq
