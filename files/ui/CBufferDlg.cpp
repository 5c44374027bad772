/*
 * Builds the buffer-setting dialog from a hex box for each offset, a fill check box and two
 * fill-value radio buttons, fills them from the initial setting clamped to the limits, and reads
 * them back through setting(). Each offset box is watched, and any text whose value exceeds its
 * limit is rewritten to the limit, so an offset may equal the file's length or the buffer's
 * capacity but never exceed it. retranslate runs once at the end of construction and again on each
 * language change, and the boxes' accessible names are then taken from the translated labels.
 */
#include "files/ui/CBufferDlg.h"

#include "settings/ui/CHexEdit.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kq {
namespace {

// Eight hex digits hold any 32-bit value, the most either limit can be, since the file limit is
// capped at 0xFFFFFFFF.
constexpr int kMaxDigits = 8;

// Both offset boxes get the same setup: a control id, an object name and a length of at most
// kMaxDigits characters.
CHexEdit* makeHexEdit(QWidget* parent, int id, const char* name)
{
    auto* edit = new CHexEdit(parent);
    setControlId(edit, id);
    edit->setObjectName(QLatin1String(name));
    edit->setMaxLength(kMaxDigits);
    return edit;
}

// Removes every '&' mnemonic marker and the surrounding blanks, so "&Buffer Offset: " gives
// "Buffer Offset:".
QString plainLabel(const QString& text)
{
    QString plain = text;
    plain.remove(QLatin1Char('&'));
    return plain.trimmed();
}

} // namespace

// m_fileLimit caps the file length at 0xFFFFFFFF so that it fits the 8-digit box and the 32-bit
// fileOffset; a 5 GiB file still gives a limit of 0xFFFFFFFF.
CBufferDlg::CBufferDlg(std::uint64_t fileLength, std::uint32_t capacity, const BufferSetting& initial,
                       const CMultiLanguage* texts, QWidget* parent)
    : QDialog(parent), m_texts(texts), m_fileLimit(std::min<std::uint64_t>(fileLength, 0xFFFFFFFFu)),
      m_capacity(capacity)
{
    setObjectName(QStringLiteral("bufferSettingDialog"));
    setControlId(this, kDialogNumber);
    setModal(true);
    setWindowTitle(QStringLiteral("Buffer Setting"));

    m_bufferLabel = new QLabel(QStringLiteral("Buffer Offset:"), this);
    setControlId(m_bufferLabel, IdBufferOffsetLabel);
    m_bufferLabel->setObjectName(QStringLiteral("bufferOffsetLabel"));
    m_bufferOffset = makeHexEdit(this, IdBufferOffset, "bufferOffset");
    m_bufferLabel->setBuddy(m_bufferOffset);

    m_fileLabel = new QLabel(QStringLiteral("File Offset:"), this);
    setControlId(m_fileLabel, IdFileOffsetLabel);
    m_fileLabel->setObjectName(QStringLiteral("fileOffsetLabel"));
    m_fileOffset = makeHexEdit(this, IdFileOffset, "fileOffset");
    m_fileLabel->setBuddy(m_fileOffset);

    m_fill = new QCheckBox(QStringLiteral("Fill Buffer"), this);
    setControlId(m_fill, IdFill);
    m_fill->setObjectName(QStringLiteral("fillBuffer"));
    m_fillFF = new QRadioButton(QStringLiteral("0xFF"), this);
    setControlId(m_fillFF, IdFillFF);
    m_fillFF->setObjectName(QStringLiteral("fillFF"));
    m_fill00 = new QRadioButton(QStringLiteral("0x00"), this);
    setControlId(m_fill00, IdFill00);
    m_fill00->setObjectName(QStringLiteral("fill00"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    setControlId(ok, IdOk);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    setControlId(cancel, IdCancel);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* grid = new QGridLayout;
    grid->addWidget(m_bufferLabel, 0, 0);
    grid->addWidget(m_bufferOffset, 0, 1);
    grid->addWidget(m_fileLabel, 1, 0);
    grid->addWidget(m_fileOffset, 1, 1);
    auto* fillRow = new QHBoxLayout;
    fillRow->addWidget(m_fill);
    fillRow->addWidget(m_fillFF);
    fillRow->addWidget(m_fill00);
    fillRow->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(fillRow);
    layout->addWidget(buttons);
    setTabOrder(m_bufferOffset, m_fileOffset);
    setTabOrder(m_fileOffset, m_fill);
    setTabOrder(m_fill, m_fillFF);
    setTabOrder(m_fillFF, m_fill00);

    // These values are clamped here because the textChanged connections that clamp typed text are
    // made only below; an initial bufferOffset of 0x20000 with a capacity of 0x10000 shows
    // 0x10000.
    m_bufferOffset->setValue(std::min(initial.bufferOffset, capacity));
    m_fileOffset->setValue(quint32(std::min<std::uint64_t>(initial.fileOffset, m_fileLimit)));
    m_fill->setChecked(initial.fillEnabled);
    (initial.fillValue == 0 ? m_fill00 : m_fillFF)->setChecked(true);
    // The radio buttons are enabled only while the fill is on; the toggled connection below keeps
    // this true afterwards.
    m_fillFF->setEnabled(initial.fillEnabled);
    m_fill00->setEnabled(initial.fillEnabled);

    connect(m_fill, &QCheckBox::toggled, this, [this](bool on) {
        m_fillFF->setEnabled(on);
        m_fill00->setEnabled(on);
    });
    // Rewriting the text in clamp fires textChanged once more, but the new value equals the limit,
    // so the second call changes nothing and the chain stops.
    connect(m_bufferOffset, &QLineEdit::textChanged, this, [this] { clamp(m_bufferOffset, m_capacity); });
    connect(m_fileOffset, &QLineEdit::textChanged, this, [this] { clamp(m_fileOffset, m_fileLimit); });

    retranslate();
}

// Both callers pass limits that fit in 32 bits, so the cast loses nothing; a limit of 0x10000 is
// written as "00010000".
void CBufferDlg::clamp(CHexEdit* edit, std::uint64_t limit)
{
    if (edit->getValue() > limit)
        edit->setText(QString::asprintf("%08X", unsigned(limit)));
}

BufferSetting CBufferDlg::setting() const
{
    BufferSetting s;
    // The limits are applied again here, so the result stays within them whatever the boxes hold.
    s.bufferOffset = std::min<std::uint32_t>(m_bufferOffset->getValue(), m_capacity);
    s.fileOffset = std::uint32_t(std::min<std::uint64_t>(m_fileOffset->getValue(), m_fileLimit));
    s.fillEnabled = m_fill->isChecked();
    // 0x00 only when that button is checked, 0xFF otherwise; the constructor likewise selects 0xFF
    // for any nonzero initial fillValue.
    s.fillValue = m_fill00->isChecked() ? 0x00 : 0xFF;
    return s;
}

void CBufferDlg::retranslate()
{
    // With no texts the English texts set in the constructor stay.
    if (m_texts)
        translateDialog(this, *m_texts, kDialogNumber);
    m_bufferOffset->setAccessibleName(plainLabel(m_bufferLabel->text()));
    m_fileOffset->setAccessibleName(plainLabel(m_fileLabel->text()));
}

void CBufferDlg::changeEvent(QEvent* event)
{
    // Translation runs before the base class handles the event.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

} // namespace kq
