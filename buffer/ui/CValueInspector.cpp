/*
 * Shows the bytes at the editor's caret (up to 8) as each integer and float type, in little- or
 * big-endian order, and writes a value typed into a row back into the buffer. refresh re-reads the
 * bytes, formats every row with ValueCodec::format and recomputes which rows can be edited. It
 * runs on caret moves, model resets, byte changes that touch the shown bytes, and language or
 * byte-order changes. Pressing Return in a row goes through commit, which checks the editing state
 * and room, parses with ValueCodec::parse and writes with the editor's writeBytes. Once the editor
 * is destroyed, m_editorGone stops refreshing and editing.
 */
#include "buffer/ui/CValueInspector.h"

#include "buffer/BufferModel.h"
#include "buffer/ui/CHexEditCtrl.h"
#include "buffer/ui/DialogRows.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kq {
namespace {

// The largest number of bytes read at the caret, and the span bytesChanged treats as shown.
constexpr int kMaxBytes = 8;

// The final return only serves a value outside the listed cases.
const char* labelKey(ValueType type)
{
    switch (type) {
    case ValueType::Int8:
        return "IDS_INSPECTOR_INT8";
    case ValueType::UInt8:
        return "IDS_INSPECTOR_UINT8";
    case ValueType::Int16:
        return "IDS_INSPECTOR_INT16";
    case ValueType::UInt16:
        return "IDS_INSPECTOR_UINT16";
    case ValueType::Int32:
        return "IDS_INSPECTOR_INT32";
    case ValueType::UInt32:
        return "IDS_INSPECTOR_UINT32";
    case ValueType::Int64:
        return "IDS_INSPECTOR_INT64";
    case ValueType::UInt64:
        return "IDS_INSPECTOR_UINT64";
    case ValueType::Float32:
        return "IDS_INSPECTOR_FLOAT32";
    case ValueType::Float64:
        return "IDS_INSPECTOR_FLOAT64";
    }
    return "IDS_INSPECTOR_INT8";
}

// Indexed by the enum's numeric value, so this table must follow ValueType's declaration order.
const char* boxName(ValueType type)
{
    static const char* const names[] = {"inspectInt8",    "inspectUInt8",  "inspectInt16", "inspectUInt16",
                                        "inspectInt32",   "inspectUInt32", "inspectInt64", "inspectUInt64",
                                        "inspectFloat32", "inspectFloat64"};
    return names[int(type)];
}

// from skips past each inserted argument; arguments left over once no placeholder remains are
// dropped.
QString fill(QString pattern, const QStringList& args)
{
    // One pass from the left: a typed "%s" in an argument is not taken for the next placeholder.
    qsizetype from = 0;
    for (const QString& arg : args) {
        const qsizetype at = pattern.indexOf(QLatin1String("%s"), from);
        if (at < 0)
            break;
        pattern.replace(at, 2, arg);
        from = at + arg.size();
    }
    return pattern;
}

} // namespace

CValueInspector::CValueInspector(CHexEditCtrl& editor, const CMultiLanguage& texts, QWidget* parent)
    : QWidget(parent), m_editor(editor), m_texts(texts)
{
    setObjectName(QStringLiteral("valueInspector"));

    m_offset = new QLabel(this);
    m_offset->setObjectName(QStringLiteral("inspectOffset"));
    m_offset->setTextFormat(Qt::PlainText);
    setControlId(m_offset, IdOffset);

    m_little = new QRadioButton(this);
    m_little->setObjectName(QStringLiteral("inspectLittleEndian"));
    setControlId(m_little, IdLittleEndian);
    m_big = new QRadioButton(this);
    m_big->setObjectName(QStringLiteral("inspectBigEndian"));
    setControlId(m_big, IdBigEndian);
    auto* order = new QButtonGroup(this);
    order->addButton(m_little);
    order->addButton(m_big);
    m_little->setChecked(true);
    // Only m_big's toggled is connected: checking little unchecks big, firing toggled(false), so
    // both choices reach setBigEndian.
    connect(m_big, &QRadioButton::toggled, this, &CValueInspector::setBigEndian);
    auto* orderRow = new QHBoxLayout;
    orderRow->addWidget(m_little);
    orderRow->addWidget(m_big);
    orderRow->addStretch(1);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    // Rows follow ValueCodec::kAllTypes, and their ids count up from IdFirstLabel and
    // IdFirstValue. Each Return lambda captures its row's type and box by value.
    for (int row = 0; row < kRows; ++row) {
        const ValueType type = ValueCodec::kAllTypes[row];
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(QLatin1String(boxName(type)) + QLatin1String("Label"));
        setControlId(label, IdFirstLabel + row);
        auto* box = new QLineEdit(this);
        box->setObjectName(QLatin1String(boxName(type)));
        // Room for the longest integer; a longer float scrolls, its start kept in view.
        box->setMinimumWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("-9223372036854775808")) +
                             12);
        setControlId(box, IdFirstValue + row);
        label->setBuddy(box);
        // Lets eventFilter see Escape typed in the box.
        box->installEventFilter(this);
        connect(box, &QLineEdit::returnPressed, this, [this, type, box] { commit(type, box->text()); });
        grid->addWidget(label, row, 0);
        grid->addWidget(box, row, 1);
        m_labels[std::size_t(row)] = label;
        m_values[std::size_t(row)] = box;
    }

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("inspectMessage"));
    setControlId(m_message, IdMessage);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_message->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_offset);
    layout->addLayout(orderRow);
    layout->addLayout(grid);
    layout->addWidget(m_message);
    layout->addStretch(1);

    // The model reference is taken now, so the destroyed handler can disconnect from it without
    // going through the editor.
    BufferModel& model = m_editor.model();
    // The model may outlive the editor: its signals must not reach a gone editor through here.
    connect(&m_editor, &QObject::destroyed, this, [this, &model] {
        disconnect(&model, nullptr, this, nullptr);
        m_editorGone = true;
    });
    connect(&m_editor, &CHexEditCtrl::caretMoved, this, &CValueInspector::refresh);
    connect(&model, &BufferModel::changed, this, &CValueInspector::bytesChanged);
    connect(&model, &BufferModel::reset, this, &CValueInspector::refresh);
    connect(&model, &BufferModel::busyChanged, this, &CValueInspector::updateEditable);
    connect(&m_editor, &CHexEditCtrl::readOnlyChanged, this, &CValueInspector::updateEditable);
    // The window disables the editor while an operation runs, too.
    m_editor.installEventFilter(this);

    applyLanguage();
    refresh();
}

void CValueInspector::applyLanguage()
{
    const QString title = editorText(m_texts, "IDS_INSPECTOR_TITLE");
    setWindowTitle(title);
    setAccessibleName(title);
    m_little->setText(editorText(m_texts, "IDS_INSPECTOR_LITTLE"));
    m_big->setText(editorText(m_texts, "IDS_INSPECTOR_BIG"));
    m_little->setAccessibleName(m_little->text());
    m_big->setAccessibleName(m_big->text());
    m_message->setAccessibleName(editorText(m_texts, "IDS_INSPECTOR_MESSAGE_NAME"));
    const QString notAvailable = editorText(m_texts, "IDS_INSPECTOR_NA");
    const QString tip = editorText(m_texts, "IDS_INSPECTOR_TIP");
    for (int row = 0; row < kRows; ++row) {
        const QString text = editorText(m_texts, labelKey(ValueCodec::kAllTypes[row]));
        m_labels[std::size_t(row)]->setText(text);
        m_values[std::size_t(row)]->setAccessibleName(text);
        m_values[std::size_t(row)]->setPlaceholderText(notAvailable);
        m_values[std::size_t(row)]->setToolTip(tip);
    }
    refresh();
}

// This runs from toggled and from direct calls. A direct call whose value differs from the radios
// checks the matching radio; that re-entry updates m_bigEndian and refreshes, and the outer call
// then returns at the equality test, so there is one refresh.
void CValueInspector::setBigEndian(bool bigEndian)
{
    if (m_big->isChecked() != bigEndian)
        (bigEndian ? m_big : m_little)->setChecked(true); // comes back here through toggled
    if (m_bigEndian == bigEndian)
        return;
    m_bigEndian = bigEndian;
    refresh();
}

QLineEdit* CValueInspector::valueBox(ValueType type) const
{
    return m_values[std::size_t(rowOf(type))];
}

// A linear search; a type that is not listed falls back to row 0.
int CValueInspector::rowOf(ValueType type) const
{
    for (int row = 0; row < kRows; ++row)
        if (ValueCodec::kAllTypes[row] == type)
            return row;
    return 0;
}

// m_available counts the bytes from the caret up to kMaxBytes. E.g. size 0x105 with the caret at
// 0x100 gives 5, and a caret at or past the end gives 0. A failed read also counts as 0. The array
// starts zeroed, so unread bytes never hold garbage. A row whose format gives no value is emptied,
// so its placeholder shows.
void CValueInspector::refresh()
{
    if (m_editorGone)
        return;
    const BufferModel& model = m_editor.model();
    const quint64 size = model.size();
    m_address = m_editor.caretAddress();
    m_available = m_address < size ? int(std::min<quint64>(kMaxBytes, size - m_address)) : 0;
    std::uint8_t bytes[kMaxBytes] = {};
    if (m_available > 0 && model.read(m_address, quint64(m_available), bytes) != BufferError::None)
        m_available = 0;
    m_offset->setText(fill(editorText(m_texts, "IDS_INSPECTOR_OFFSET"),
                           {QStringLiteral("0x") +
                            QString::number(m_address, 16).toUpper().rightJustified(8, QLatin1Char('0'))}));
    m_offset->setAccessibleName(m_offset->text());
    for (int row = 0; row < kRows; ++row) {
        const auto text =
            ValueCodec::format(ValueCodec::kAllTypes[row], bytes, std::size_t(m_available), m_bigEndian);
        m_values[std::size_t(row)]->setText(text.value_or(QString()));
        // Keeps the start of a long float visible.
        m_values[std::size_t(row)]->setCursorPosition(0);
    }
    m_message->hide();
    updateEditable();
}

// Refreshes when [offset, offset+length) overlaps [m_address, m_address+8). E.g. with the caret at
// 0x100, a change at 0x106 of length 4 refreshes, while one at 0x108 does not.
void CValueInspector::bytesChanged(quint64 offset, quint64 length)
{
    // Only a change that reaches the bytes shown.
    if (offset < m_address + kMaxBytes && offset + length > m_address)
        refresh();
}

// m_editorGone is tested first, so a destroyed editor is never called.
bool CValueInspector::editable() const
{
    return !m_editorGone && !m_editor.isReadOnly() && m_editor.isEnabled() && !m_editor.model().isBusy();
}

// A row is writable only when enough bytes remain for its type: with 3 bytes left, a row whose
// type needs 4 stays read-only.
void CValueInspector::updateEditable()
{
    const bool canWrite = editable();
    for (int row = 0; row < kRows; ++row) {
        const int needed = ValueCodec::byteCount(ValueCodec::kAllTypes[row]);
        m_values[std::size_t(row)]->setReadOnly(!canWrite || m_available < needed);
    }
}

void CValueInspector::showMessage(const QString& text)
{
    m_message->setText(text);
    m_message->show();
}

// The checks run in order: editable, room, parse, write. A parse failure reports the trimmed text,
// plus the type's limits when it is out of range, and selects the box so the user can type again.
// A failed write is reported as read-only. After any failure the typed text stays in the box.
bool CValueInspector::commit(ValueType type, const QString& text)
{
    QLineEdit* box = valueBox(type);
    if (!editable()) {
        showMessage(editorText(m_texts, "IDS_INSPECTOR_READ_ONLY"));
        return false;
    }
    if (m_available < ValueCodec::byteCount(type)) {
        showMessage(editorText(m_texts, "IDS_INSPECTOR_NO_ROOM"));
        return false;
    }
    ValueError error = ValueError::None;
    const std::optional<QByteArray> bytes = ValueCodec::parse(type, text, m_bigEndian, &error);
    if (!bytes) {
        const QString shown = text.trimmed();
        if (error == ValueError::OutOfRange) {
            const auto [low, high] = ValueCodec::limits(type);
            showMessage(fill(editorText(m_texts, "IDS_INSPECTOR_OUT_OF_RANGE"), {shown, low, high}));
        } else {
            showMessage(fill(editorText(m_texts, "IDS_INSPECTOR_MALFORMED"), {shown}));
        }
        box->selectAll();
        return false;
    }
    if (!m_editor.writeBytes(m_address, *bytes)) {
        showMessage(editorText(m_texts, "IDS_INSPECTOR_READ_ONLY"));
        return false;
    }
    // The model's changed signal has shown the new bytes; unchanged bytes (the same value typed
    // again, or "0x10" for 16) still get their usual form back.
    refresh();
    return true;
}

// The editor is watched for EnabledChange because disabling it fires none of the connected
// signals; returning false lets the editor handle the event as usual. Escape with no modifier in a
// value box is consumed and refreshes, throwing away the typing.
bool CValueInspector::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_editorGone && watched == &m_editor) {
        if (event->type() == QEvent::EnabledChange)
            updateEditable();
        return false;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        refresh();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// At least 260 pixels wide, keeping the layout's own height.
QSize CValueInspector::sizeHint() const
{
    return {std::max(260, minimumSizeHint().width()), QWidget::sizeHint().height()};
}

} // namespace kq
