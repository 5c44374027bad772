/*
 * Shows the 32-bit sum, CRC-32 and SHA-256 of either the whole buffer or the selection, clamped to
 * the buffer. compute picks the range. Up to kInlineLimit bytes it digests the range at once under
 * a BufferAccess. Beyond that it starts a QThread whose lambda digests the same range and posts
 * the result back to this dialog's thread, where the thread is joined and freed before showDigest
 * runs. A non-null m_thread marks a run in progress, the worker polls the atomic m_cancel between
 * blocks, and m_madeBusy records whether this dialog set the model busy, so finishWorker clears
 * only that mark.
 */
#include "buffer/ui/CChecksumDlg.h"

#include "buffer/BufferModel.h"
#include "buffer/DataBuffer.h"
#include "buffer/ui/DialogRows.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>

namespace kq {
namespace {

// Adds one read-only, fixed-pitch row to the form. The label's object name is the box's with
// "Label" appended, and the label is the box's buddy, so its mnemonic focuses the box.
QLineEdit* addValueRow(QFormLayout* form, QWidget* parent, int labelId, const QString& label, int boxId,
                       const char* objectName)
{
    QLabel* text = makeLabel(label, labelId, (QByteArray(objectName) + "Label").constData(), parent);
    auto* box = new QLineEdit(parent);
    box->setReadOnly(true);
    box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setControlId(box, boxId);
    box->setObjectName(QLatin1String(objectName));
    box->setAccessibleName(label);
    text->setBuddy(box);
    form->addRow(text, box);
    return box;
}

// Gives at least eight upper-case hex digits, zero-padded: 0x1F gives "0000001F". A wider value
// keeps all its digits.
QString hex8(quint64 v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace

CChecksumDlg::CChecksumDlg(BufferModel& model, quint64 selectionStart, quint64 selectionLength,
                           const CMultiLanguage& texts, QWidget* parent)
    : QDialog(parent), m_model(model), m_selectionStart(selectionStart), m_selectionLength(selectionLength)
{
    setObjectName(QStringLiteral("checksumDialog"));
    setControlId(this, kDialogId);
    setWindowTitle(QStringLiteral("Checksums"));

    m_whole = new QRadioButton(QStringLiteral("Whole buffer"), this);
    m_whole->setObjectName(QStringLiteral("checksumWhole"));
    setControlId(m_whole, IdWhole);
    m_selection = new QRadioButton(QStringLiteral("Selection"), this);
    m_selection->setObjectName(QStringLiteral("checksumSelection"));
    setControlId(m_selection, IdSelection);
    m_selection->setEnabled(selectionLength > 0);
    (selectionLength > 0 ? m_selection : m_whole)->setChecked(true);
    m_range = makeLabel(QString(), IdRange, "checksumRange", this);
    auto* choice = new QHBoxLayout;
    choice->addWidget(m_whole);
    choice->addWidget(m_selection);
    choice->addStretch();
    choice->addWidget(m_range);

    auto* form = new QFormLayout;
    m_sum = addValueRow(form, this, IdSumLabel, QStringLiteral("Sum (32-bit):"), IdSum, "checksumSum");
    m_crc = addValueRow(form, this, IdCrcLabel, QStringLiteral("CRC-32:"), IdCrc, "checksumCrc");
    m_sha = addValueRow(form, this, IdShaLabel, QStringLiteral("SHA-256:"), IdSha, "checksumSha");
    // 64 hex digits and a little room.
    m_sha->setMinimumWidth(m_sha->fontMetrics().horizontalAdvance(QString(68, QLatin1Char('0'))));
    m_computing = makeLabel(QStringLiteral("Computing.."), IdComputing, "checksumComputing", this);
    m_computing->setVisible(false);

    auto* buttons = new QDialogButtonBox(this);
    m_copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    m_copy->setObjectName(QStringLiteral("checksumCopy"));
    setControlId(m_copy, IdCopy);
    QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("checksumClose"));
    close->setDefault(true);
    setControlId(close, IdClose);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (m_digest)
            QApplication::clipboard()->setText(m_digest->text());
    });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choice);
    layout->addLayout(form);
    layout->addWidget(m_computing);
    layout->addWidget(buttons);
    translateDialog(this, texts, kDialogId);
    nameBoxesAfterLabels(form);
    // These are set after translateDialog so the accessible names follow the translated texts.
    m_whole->setAccessibleName(m_whole->text());
    m_selection->setAccessibleName(m_selection->text());
    m_copy->setAccessibleName(m_copy->text());
    close->setAccessibleName(close->text());

    // The toggled handlers are connected only after the initial check, so that check does not run
    // compute; the single first run comes at the end. Switching choices toggles both buttons, and
    // reacting only to the one turned on keeps it to one compute per switch.
    connect(m_whole, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            compute();
    });
    connect(m_selection, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            compute();
    });
    compute();
}

CChecksumDlg::~CChecksumDlg()
{
    // The worker stops at its next block; a result it already posted dies with this object.
    m_cancel = true;
    // Child widgets still exist here, since Qt deletes them only in the base destructor, so
    // finishWorker can still reset them and hand back a busy mark this dialog set.
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
        finishWorker();
    }
}

void CChecksumDlg::compute()
{
    if (m_thread)
        return; // the choice is locked while a worker runs
    const quint64 size = m_model.size();
    const bool selection = m_selection->isChecked() && m_selectionLength > 0;
    // The range is clamped to the buffer. With size 0x100, a selection at 0x80 of 0x200 bytes
    // becomes start 0x80, length 0x80, shown as "00000080-000000FF". A selection starting past the
    // end gives length 0 and a blank range label.
    const quint64 start = selection ? std::min(m_selectionStart, size) : 0;
    const quint64 length = selection ? std::min(m_selectionLength, size - start) : size;
    m_range->setText(length > 0 ? QStringLiteral("%1-%2").arg(hex8(start), hex8(start + length - 1))
                                : QString());
    m_range->setAccessibleName(m_range->text());

    // Up to 1 MiB is digested on the spot, an empty range included.
    if (length <= kInlineLimit) {
        BufferAccess access(m_model.dataBuffer());
        showDigest(digestBytes(access.data() + start, std::size_t(length)));
        return;
    }

    showDigest(std::nullopt);
    m_computing->setVisible(true);
    m_whole->setEnabled(false);
    m_selection->setEnabled(false);
    if (!m_model.isBusy()) {
        m_model.setBusy(true); // no edit changes the bytes while they are worked through
        m_madeBusy = true;
    }
    m_cancel = false;
    DataBuffer& buffer = m_model.dataBuffer();
    m_thread = QThread::create([this, &buffer, start, length] {
        std::optional<ImageDigest> digest;
        {
            // The access lives only in this scope, so it is released before the result is posted.
            BufferAccess access(buffer);
            // The progress callback ignores its two counts and only answers whether to go on; once
            // m_cancel is set it answers false.
            digest = digestBytes(access.data() + start, std::size_t(length),
                                 [this](std::uint64_t, std::uint64_t) { return !m_cancel.load(); });
        }
        // This runs on the dialog's thread. Posting is the worker's last act, so wait returns as
        // soon as the thread function ends, and only then is the thread deleted and the choice
        // unlocked before the result shows.
        QMetaObject::invokeMethod(
            this,
            [this, digest] {
                m_thread->wait();
                delete m_thread;
                m_thread = nullptr;
                finishWorker();
                showDigest(digest);
            },
            Qt::QueuedConnection);
    });
    m_thread->setObjectName(QStringLiteral("kq checksums"));
    m_thread->start();
}

void CChecksumDlg::finishWorker()
{
    if (m_madeBusy) {
        m_madeBusy = false;
        m_model.setBusy(false);
    }
    m_computing->setVisible(false);
    m_whole->setEnabled(true);
    m_selection->setEnabled(m_selectionLength > 0);
}

void CChecksumDlg::showDigest(const std::optional<ImageDigest>& digest)
{
    m_digest = digest;
    const QStringList lines = digest ? digest->text().split(QLatin1Char('\n')) : QStringList();
    // "sum32: 0x..." and so on: the values after the labels.
    auto value = [&lines](int i) {
        // A line that is absent gives an empty value. Section 1 to the end keeps everything after
        // the first ": ".
        return i < lines.size() ? lines[i].section(QLatin1String(": "), 1) : QString();
    };
    m_sum->setText(value(0));
    m_crc->setText(value(1));
    m_sha->setText(value(2));
    // Copy takes the digest's whole text, labels included, so it stays off without a digest;
    // computed likewise fires only for a real digest.
    m_copy->setEnabled(digest.has_value());
    if (digest)
        emit computed();
}

} // namespace kq
