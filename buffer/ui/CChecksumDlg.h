#pragma once

#include "buffer/ImageDigest.h"

#include <QDialog>

#include <atomic>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QThread;

namespace kq {

class BufferModel;
class CMultiLanguage;

/// "Checksums": the 32-bit sum, CRC-32 and SHA-256 of the whole buffer or of the selection, with
/// a button that copies the three as text.
///
/// Up to kInlineLimit bytes are worked out at once; more on a worker thread, with "Computing.."
/// shown and the range choice locked meanwhile, so the window never waits. While it works the
/// model is marked busy (unless something else already holds it so), so no edit can change the
/// bytes under it. Closing the dialog stops the worker at its next 1 MiB block.
class CChecksumDlg : public QDialog
{
    Q_OBJECT

public:
    enum ControlId
    {
        IdClose = 2,
        IdWhole = 1180,
        IdSelection = 1181,
        IdRange = 1182,
        IdSumLabel = 1183,
        IdSum = 1184,
        IdCrcLabel = 1185,
        IdCrc = 1186,
        IdShaLabel = 1187,
        IdSha = 1188,
        IdCopy = 1189,
        IdComputing = 1190,
    };
    static constexpr int kDialogId = 160;
    static constexpr quint64 kInlineLimit = quint64(1) << 20;

    /// selectionLength 0: there is no selection, and the choice is the whole buffer.
    CChecksumDlg(BufferModel& model, quint64 selectionStart, quint64 selectionLength,
                 const CMultiLanguage& texts, QWidget* parent = nullptr);
    ~CChecksumDlg() override;

    bool isComputing() const { return m_thread != nullptr; }
    /// The checksums shown, once worked out.
    const std::optional<ImageDigest>& digest() const { return m_digest; }

signals:
    /// The checksums of the chosen range are shown.
    void computed();

private:
    void compute();
    void showDigest(const std::optional<ImageDigest>& digest);
    void finishWorker();

    BufferModel& m_model;
    quint64 m_selectionStart;
    quint64 m_selectionLength;
    QRadioButton* m_whole;
    QRadioButton* m_selection;
    QLabel* m_range;
    QLineEdit* m_sum;
    QLineEdit* m_crc;
    QLineEdit* m_sha;
    QPushButton* m_copy;
    QLabel* m_computing;
    std::optional<ImageDigest> m_digest;
    QThread* m_thread = nullptr;
    std::atomic<bool> m_cancel{false};
    bool m_madeBusy = false;
};

} // namespace kq
