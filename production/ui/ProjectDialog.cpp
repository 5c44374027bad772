/*
 * Edits one production Project in a dialog. setProject copies a project into the controls and
 * keeps it as m_base. project() writes the controls back over a copy of m_base, checking each
 * field in turn and returning nullopt with a translated message at the first problem. accept shows
 * that message instead of closing. Whenever the image path changes, its SHA-256 is computed on
 * another thread through runOffThread. m_hashRun numbers each request so that an answer for an
 * older path is dropped, and OK stays disabled while a hash is pending. Texts come from the
 * language tables with an English fallback and are reapplied on LanguageChange. Controls carry
 * numeric ids that control(id) looks up.
 */
#include "production/ui/ProjectDialog.h"

#include "production/ui/OffThread.h"
#include "settings/OptionSettings.h"
#include "settings/SpecialStrings.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cctype>
#include <limits>

namespace kq {
namespace {

// Zero-padded upper-case hex, so hex(0x1A, 8) gives "0000001A". Longer values are not cut to the
// given number of digits.
QString hex(std::uint64_t value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

/// The formats in the order of the format list.
constexpr SerialRule::Format kFormats[] = {
    SerialRule::Format::BinaryBigEndian,
    SerialRule::Format::BinaryLittleEndian,
    SerialRule::Format::AsciiDecimal,
    SerialRule::Format::AsciiHex,
    SerialRule::Format::Bcd,
    SerialRule::Format::HexBytes,
};
// Each key sits at the same index as its format in kFormats, because applyLanguage labels the
// format list by position. kKindKeys is indexed by combo position too, and that position is cast
// straight to SerialRule::Kind.
constexpr const char* kFormatKeys[] = {
    "IDS_PROJECT_FORMAT_BE",  "IDS_PROJECT_FORMAT_LE",  "IDS_PROJECT_FORMAT_DEC",
    "IDS_PROJECT_FORMAT_HEX", "IDS_PROJECT_FORMAT_BCD", "IDS_PROJECT_FORMAT_BYTES",
};
constexpr const char* kKindKeys[] = {"IDS_PROJECT_KIND_NONE", "IDS_PROJECT_KIND_COUNTER",
                                     "IDS_PROJECT_KIND_LIST"};

/// The number a field holds: digits of base only (no sign, no prefix, no spaces inside), at
/// most limit; ok false otherwise.
std::uint64_t unsignedField(const QString& shown, int base, std::uint64_t limit, bool* ok)
{
    // The character loop accepts only ASCII digits of the base, so "0x10", "-1" and "1 2" all fail
    // before any conversion happens. With base 16 and limit 0xFF, "1FF" converts to 511 and fails
    // the limit; the value is still returned, but with ok false.
    const QString digits = shown.trimmed();
    *ok = !digits.isEmpty();
    for (QChar c : digits)
        *ok = *ok && (base == 16 ? isxdigit(c.unicode()) != 0 && c.unicode() < 128
                                 : c.isDigit() && c.unicode() < 128);
    if (!*ok)
        return 0;
    // toULongLong sets ok false when the digits overflow 64 bits, for example a 21-digit decimal.
    const std::uint64_t value = digits.toULongLong(ok, base);
    *ok = *ok && value <= limit;
    return value;
}

// Gives a widget its numeric control id and object name, then returns it so creation and
// registration fit on one line.
template <typename W> W* named(W* widget, int id, const char* name)
{
    setControlId(widget, id);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

ProjectDialog::ProjectDialog(const CMultiLanguage* texts, QWidget* parent) : QDialog(parent), m_texts(texts)
{
    setObjectName(QStringLiteral("projectDialog"));
    setControlId(this, kDialogNumber);
    // File choice goes through the m_chooseFile member. Both browse buttons call it, and an empty
    // answer counts as cancelled.
    m_chooseFile = [](QWidget* owner, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileName(owner, caption, QString(), filter);
    };

    // Labels start empty. Each one is recorded with its key in m_labels so applyLanguage can set
    // its text and copy that text to its buddy's accessible name.
    auto label = [this](const char* key, int id, const char* name, QWidget* buddy) {
        QLabel* l = makeLabel(QString(), id, name, this);
        l->setBuddy(buddy);
        m_labels.append({l, key});
        return l;
    };
    auto line = [this](int id, const char* name) { return named(new QLineEdit(this), id, name); };

    m_name = line(IdName, "projectName");
    m_chip = line(IdChip, "projectChip");
    m_chip->setReadOnly(true);
    m_imagePath = line(IdImage, "projectImage");
    m_imageBrowse = named(new QPushButton(this), IdImageBrowse, "projectImageBrowse");
    m_imageSha = line(IdImageSha, "projectImageSha");
    m_imageSha->setReadOnly(true);
    // Wide enough for 66 zeros: a SHA-256 in hex is 64 digits.
    m_imageSha->setMinimumWidth(m_imageSha->fontMetrics().horizontalAdvance(QString(66, QLatin1Char('0'))));
    m_fileOffset = line(IdFileOffset, "projectFileOffset");
    m_bufferOffset = line(IdBufferOffset, "projectBufferOffset");
    m_fill = named(new QCheckBox(this), IdFill, "projectFill");
    m_fillValue = line(IdFillValue, "projectFillValue");
    // The fill value is one byte, written as at most two hex digits.
    m_fillValue->setMaxLength(2);
    // Step boxes get consecutive ids starting at IdStepErase. Their text is the step name itself,
    // and setProject and project() match autoSteps against that text, so it is never translated.
    int stepId = IdStepErase;
    for (const char* step : kAutoStepNames) {
        auto* box = named(new QCheckBox(QLatin1String(step), this), stepId++, "projectStep");
        box->setObjectName(QStringLiteral("projectStep%1").arg(QLatin1String(step)));
        box->setAccessibleName(QLatin1String(step));
        m_steps << box;
    }
    m_includeOtp = named(new QCheckBox(this), IdIncludeOtp, "projectIncludeOtp");
    m_encoder = line(IdEncoder, "projectEncoder");
    m_encoder->setReadOnly(true);
    m_kind = named(new QComboBox(this), IdSerialKind, "projectSerialKind");
    // Three blank items whose index equals the SerialRule::Kind value; applyLanguage fills in
    // their text.
    m_kind->addItems({QString(), QString(), QString()});
    m_address = line(IdSerialAddress, "projectSerialAddress");
    m_length = named(new QSpinBox(this), IdSerialLength, "projectSerialLength");
    m_length->setRange(1, 8);
    m_format = named(new QComboBox(this), IdSerialFormat, "projectSerialFormat");
    // One blank item per entry of kFormats, in the same order.
    for (int i = 0; i < int(std::size(kFormats)); ++i)
        m_format->addItem(QString());
    m_start = line(IdSerialStart, "projectSerialStart");
    m_step = line(IdSerialStep, "projectSerialStep");
    m_listFile = line(IdListFile, "projectListFile");
    m_listBrowse = named(new QPushButton(this), IdListBrowse, "projectListBrowse");
    m_column = named(new QSpinBox(this), IdListColumn, "projectListColumn");
    m_column->setRange(0, 999);
    m_sequence = line(IdSequence, "projectSequence");
    m_error = makeLabel(QString(), IdError, "projectError", this);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b00000"));

    // Project: name, chip, image, placement, steps.
    auto* general = new QFormLayout;
    general->addRow(label("IDS_PROJECT_NAME", 1741, "projectNameLabel", m_name), m_name);
    general->addRow(label("IDS_PROJECT_CHIP", 1742, "projectChipLabel", m_chip), m_chip);
    auto* imageRow = new QHBoxLayout;
    imageRow->addWidget(m_imagePath, 1);
    imageRow->addWidget(m_imageBrowse);
    general->addRow(label("IDS_PROJECT_IMAGE", 1743, "projectImageLabel", m_imagePath), imageRow);
    general->addRow(label("IDS_PROJECT_SHA256", 1745, "projectImageShaLabel", m_imageSha), m_imageSha);
    auto* placeRow = new QHBoxLayout;
    placeRow->addWidget(m_fileOffset);
    placeRow->addWidget(label("IDS_PROJECT_BUFFER_OFFSET", 1747, "projectBufferOffsetLabel", m_bufferOffset));
    placeRow->addWidget(m_bufferOffset);
    placeRow->addWidget(m_fill);
    placeRow->addWidget(m_fillValue);
    m_fillValue->setMaximumWidth(m_fillValue->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
    general->addRow(label("IDS_PROJECT_FILE_OFFSET", 1746, "projectFileOffsetLabel", m_fileOffset), placeRow);
    auto* stepRow = new QHBoxLayout;
    for (QCheckBox* box : std::as_const(m_steps))
        stepRow->addWidget(box);
    stepRow->addStretch();
    stepRow->addWidget(m_includeOtp);
    // This label has no buddy, so applyLanguage sets no accessible name from it.
    general->addRow(label("IDS_PROJECT_AUTO", 1748, "projectAutoLabel", nullptr), stepRow);
    // The label is kept so setProject can hide it together with the encoder field.
    m_encoderLabel = label("IDS_PROJECT_ENCODER", 1749, "projectEncoderLabel", m_encoder);
    general->addRow(m_encoderLabel, m_encoder);

    auto* serial = new QGroupBox(this);
    serial->setObjectName(QStringLiteral("projectSerialGroup"));
    setControlId(serial, 1750);
    auto* serialForm = new QFormLayout(serial);
    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(m_kind);
    kindRow->addWidget(label("IDS_PROJECT_SEQUENCE", 1759, "projectSequenceLabel", m_sequence));
    kindRow->addWidget(m_sequence, 1);
    serialForm->addRow(label("IDS_PROJECT_KIND", 1751, "projectSerialKindLabel", m_kind), kindRow);
    auto* whereRow = new QHBoxLayout;
    whereRow->addWidget(m_address);
    whereRow->addWidget(label("IDS_PROJECT_LENGTH", 1753, "projectSerialLengthLabel", m_length));
    whereRow->addWidget(m_length);
    whereRow->addWidget(label("IDS_PROJECT_FORMAT", 1754, "projectSerialFormatLabel", m_format));
    whereRow->addWidget(m_format, 1);
    serialForm->addRow(label("IDS_PROJECT_ADDRESS", 1752, "projectSerialAddressLabel", m_address), whereRow);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(m_start);
    countRow->addWidget(label("IDS_PROJECT_STEP", 1756, "projectSerialStepLabel", m_step));
    countRow->addWidget(m_step);
    serialForm->addRow(label("IDS_PROJECT_START", 1755, "projectSerialStartLabel", m_start), countRow);
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(m_listFile, 1);
    listRow->addWidget(m_listBrowse);
    listRow->addWidget(label("IDS_PROJECT_COLUMN", 1758, "projectListColumnLabel", m_column));
    listRow->addWidget(m_column);
    serialForm->addRow(label("IDS_PROJECT_LIST", 1757, "projectListFileLabel", m_listFile), listRow);
    m_serialGroup = serial;

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    setControlId(m_buttons->button(QDialogButtonBox::Ok), IdOk);
    m_buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("projectOk"));
    setControlId(m_buttons->button(QDialogButtonBox::Cancel), IdCancel);
    m_buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("projectCancel"));
    // OK goes through ProjectDialog::accept, which validates first. Cancel closes at once.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &ProjectDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(general);
    layout->addWidget(serial);
    layout->addWidget(m_error);
    layout->addWidget(m_buttons);

    // editingFinished starts one hash per finished edit rather than one per keystroke.
    connect(m_imagePath, &QLineEdit::editingFinished, this, &ProjectDialog::imagePathChanged);
    connect(m_imageBrowse, &QPushButton::clicked, this, [this] {
        const QString path = m_chooseFile(this, text("IDS_PROJECT_IMAGE"), QString());
        if (!path.isEmpty()) {
            // setText does not emit editingFinished, so the hash is started directly.
            m_imagePath->setText(path);
            imagePathChanged();
        }
    });
    connect(m_listBrowse, &QPushButton::clicked, this, [this] {
        const QString path =
            m_chooseFile(this, text("IDS_PROJECT_LIST"), QStringLiteral("CSV (*.csv *.txt);;* (*)"));
        if (!path.isEmpty())
            m_listFile->setText(path);
    });
    connect(m_fill, &QCheckBox::toggled, this, &ProjectDialog::refreshEnabling);
    connect(m_kind, &QComboBox::currentIndexChanged, this, &ProjectDialog::refreshEnabling);

    // Fills every control from a default project. applyLanguage then gives the empty labels their
    // text.
    setProject(Project{});
    applyLanguage();
}

ProjectDialog::~ProjectDialog() = default;

QString ProjectDialog::text(const char* key) const
{
    // A language folder written by an older version lacks these keys: English stands in.
    const QString shown = specialString(m_texts, key);
    // An empty table entry falls back to English.
    return shown.isEmpty() ? englishText(key) : shown;
}

void ProjectDialog::applyLanguage()
{
    setWindowTitle(text("IDS_PROJECT_CAPTION"));
    for (const auto& [label, key] : std::as_const(m_labels)) {
        label->setText(text(key));
        if (QWidget* buddy = label->buddy())
            buddy->setAccessibleName(text(key));
    }
    m_imageBrowse->setText(text("IDS_PROJECT_BROWSE"));
    m_imageBrowse->setAccessibleName(text("IDS_PROJECT_IMAGE") + QLatin1Char(' ') +
                                     text("IDS_PROJECT_BROWSE"));
    m_listBrowse->setText(text("IDS_PROJECT_BROWSE"));
    m_listBrowse->setAccessibleName(text("IDS_PROJECT_LIST") + QLatin1Char(' ') + text("IDS_PROJECT_BROWSE"));
    m_fill->setText(text("IDS_PROJECT_FILL"));
    m_fill->setAccessibleName(text("IDS_PROJECT_FILL"));
    m_fillValue->setAccessibleName(text("IDS_PROJECT_FILL_VALUE"));
    m_includeOtp->setText(text("IDS_PROJECT_OTP"));
    m_includeOtp->setAccessibleName(text("IDS_PROJECT_OTP"));
    m_serialGroup->setTitle(text("IDS_PROJECT_SERIAL"));
    m_serialGroup->setAccessibleName(text("IDS_PROJECT_SERIAL"));
    for (int i = 0; i < m_kind->count(); ++i)
        m_kind->setItemText(i, text(kKindKeys[i]));
    for (int i = 0; i < m_format->count(); ++i)
        m_format->setItemText(i, text(kFormatKeys[i]));
    m_error->setAccessibleName(text("IDS_PROJECT_CAPTION"));
    m_buttons->button(QDialogButtonBox::Ok)->setAccessibleName(QStringLiteral("OK"));
    m_buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(QStringLiteral("Cancel"));
    // When no hash is known and none is pending, the field shows the hash error if there is one,
    // the "no image" text if the path is empty, and otherwise nothing. A pending hash shows the
    // "hashing" text. A computed hash is left as it is.
    if (m_image.sha256.isEmpty() && !m_hashing)
        m_imageSha->setText(m_hashError.isEmpty()
                                ? (m_imagePath->text().isEmpty() ? text("IDS_PROJECT_NO_IMAGE") : QString())
                                : m_hashError);
    else if (m_hashing)
        m_imageSha->setText(text("IDS_PROJECT_HASHING"));
}

void ProjectDialog::changeEvent(QEvent* event)
{
    // Retranslates first, then lets QDialog handle the event as well.
    if (event->type() == QEvent::LanguageChange)
        applyLanguage();
    QDialog::changeEvent(event);
}

void ProjectDialog::setProject(const Project& project)
{
    // The copy keeps every field the dialog does not show, so project() returns those unchanged.
    m_base = project;
    m_name->setText(project.name);
    // Joined with spaces and trimmed, so a missing type or maker leaves no outer spaces.
    m_chip->setText(QStringList{project.chipType, project.chipManufacturer, project.chipName}
                        .join(QLatin1Char(' '))
                        .trimmed());
    // Only the first image is edited; an empty image list gives an empty ProjectImage.
    m_image = project.images.empty() ? ProjectImage{} : project.images.front();
    m_imagePath->setText(m_image.path);
    // Clearing the last hashed path makes the imagePathChanged call at the end hash the loaded
    // path again.
    m_hashedPath.clear();
    m_fileOffset->setText(hex(project.bufferSetting.fileOffset, 8));
    m_bufferOffset->setText(hex(project.bufferSetting.bufferOffset, 8));
    m_fill->setChecked(project.bufferSetting.fillEnabled);
    m_fillValue->setText(hex(project.bufferSetting.fillValue, 2));
    for (QCheckBox* box : std::as_const(m_steps))
        box->setChecked(project.autoSteps.contains(box->text()));
    m_includeOtp->setChecked(project.includeOtp);
    m_encoder->setVisible(project.encoder.has_value());
    m_encoderLabel->setVisible(project.encoder.has_value());
    if (project.encoder)
        m_encoder->setText(QStringLiteral("MFC %1  SEED %2  SN %3  SYNC %4")
                               .arg(project.encoder->manuCode, project.encoder->seed, project.encoder->serial,
                                    project.encoder->sync));
    const SerialRule& rule = project.serial;
    // The combo index is the Kind value. The format index is found by searching kFormats, and
    // project() reads an index of -1 as the first format.
    m_kind->setCurrentIndex(int(rule.kind));
    m_address->setText(hex(rule.address, 8));
    m_length->setValue(rule.length);
    m_format->setCurrentIndex(
        int(std::find(std::begin(kFormats), std::end(kFormats), rule.format) - std::begin(kFormats)));
    m_start->setText(QString::number(rule.start));
    m_step->setText(QString::number(rule.step));
    m_listFile->setText(rule.listFile);
    m_column->setValue(rule.listColumn);
    m_sequence->setText(rule.sequence);
    m_error->clear();
    refreshEnabling();
    imagePathChanged();
}

void ProjectDialog::refreshEnabling()
{
    // The fill value is editable only with fill checked. Address, length, format and sequence
    // apply to any serial kind, start and step only to a counter, and the list file and column
    // only to a list.
    m_fillValue->setEnabled(m_fill->isChecked());
    const auto kind = SerialRule::Kind(m_kind->currentIndex());
    const bool serial = kind != SerialRule::Kind::None;
    for (QWidget* w : {static_cast<QWidget*>(m_address), static_cast<QWidget*>(m_length),
                       static_cast<QWidget*>(m_format), static_cast<QWidget*>(m_sequence)})
        w->setEnabled(serial);
    m_start->setEnabled(kind == SerialRule::Kind::Counter);
    m_step->setEnabled(kind == SerialRule::Kind::Counter);
    m_listFile->setEnabled(kind == SerialRule::Kind::List);
    m_listBrowse->setEnabled(kind == SerialRule::Kind::List);
    m_column->setEnabled(kind == SerialRule::Kind::List);
}

void ProjectDialog::imagePathChanged()
{
    const QString path = m_imagePath->text().trimmed();
    // An unchanged path is skipped only while it is hashing or already has a hash, so a path whose
    // hash failed is tried again on the next edit.
    if (path == m_hashedPath && (m_hashing || !m_image.sha256.isEmpty()))
        return;
    m_hashedPath = path;
    m_hashError.clear();
    // The format is not read from the file here, so it survives the reset and is laid back over
    // the new image when the answer arrives.
    const std::optional<ImageFormat> format = m_image.format;
    m_image = ProjectImage{};
    m_image.format = format;
    // Every change bumps the run, including a change to an empty path, so any answer still pending
    // becomes stale.
    const int run = ++m_hashRun;
    if (path.isEmpty()) {
        m_hashing = false;
        m_imageSha->setText(text("IDS_PROJECT_NO_IMAGE"));
        return;
    }
    m_hashing = true;
    m_imageSha->setText(text("IDS_PROJECT_HASHING"));
    // OK is enabled again only by an answer whose run is still current.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    // A 32 MiB image takes a while to hash: never on the window's thread.
    using Answer = std::pair<std::optional<ProjectImage>, QString>;
    // The work captures only the path by value. The answer is handled on the dialog's thread, and
    // only while the dialog exists.
    runOffThread<Answer>(
        this,
        [path] {
            QString error;
            std::optional<ProjectImage> image = projectImageOf(path, &error);
            return Answer{std::move(image), error};
        },
        [this, run, format](Answer answer) {
            if (run != m_hashRun)
                return; // the path changed again meanwhile
            m_hashing = false;
            m_buttons->button(QDialogButtonBox::Ok)->setEnabled(true);
            // A failed hash keeps its message in m_hashError, which project() later reports for
            // this path.
            if (!answer.first) {
                m_hashError = answer.second;
                m_imageSha->setText(answer.second);
                return;
            }
            m_image = *answer.first;
            if (format)
                m_image.format = format;
            m_imageSha->setText(m_image.sha256);
        });
}

std::optional<Project> ProjectDialog::project(QString* error) const
{
    // Writes the reason only when error is given; the result is always nullopt.
    auto fail = [error](const QString& why) -> std::optional<Project> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    auto hexField = [](const QLineEdit* box, std::uint64_t limit, bool* ok) {
        return unsignedField(box->text(), 16, limit, ok);
    };
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    Project p = m_base;
    p.name = m_name->text().trimmed();
    if (p.name.isEmpty())
        return fail(text("IDS_PROJECT_NAME_EMPTY"));
    // The chip field is read-only, so the chip name comes from m_base.
    if (p.chipName.isEmpty())
        return fail(text("IDS_PROJECT_NO_CHIP"));
    // The first image is the one edited here; further ones (written by hand) are kept.
    if (!p.images.empty())
        p.images.erase(p.images.begin());
    if (!m_imagePath->text().trimmed().isEmpty()) {
        // A pending hash or a failed one blocks the project; the image is stored only with its
        // SHA-256 known.
        if (m_hashing)
            return fail(text("IDS_PROJECT_STILL_HASHING"));
        if (m_image.sha256.isEmpty())
            return fail(m_hashError);
        p.images.insert(p.images.begin(), m_image);
    }
    bool ok = false;
    // Each field is cast only after the limit check, so "100" in the fill value (256 > 0xFF) fails
    // rather than wrapping to 0.
    p.bufferSetting.fileOffset = std::uint32_t(hexField(m_fileOffset, 0xFFFFFFFFu, &ok));
    if (!ok)
        return fail(fillTexts(text("IDS_PROJECT_BAD_HEX"), {text("IDS_PROJECT_FILE_OFFSET")}));
    p.bufferSetting.bufferOffset = std::uint32_t(hexField(m_bufferOffset, 0xFFFFFFFFu, &ok));
    if (!ok)
        return fail(fillTexts(text("IDS_PROJECT_BAD_HEX"), {text("IDS_PROJECT_BUFFER_OFFSET")}));
    p.bufferSetting.fillEnabled = m_fill->isChecked();
    p.bufferSetting.fillValue = std::uint8_t(hexField(m_fillValue, 0xFF, &ok));
    if (!ok)
        return fail(fillTexts(text("IDS_PROJECT_BAD_HEX"), {text("IDS_PROJECT_FILL_VALUE")}));
    // autoSteps is rebuilt from the checked boxes, and at least one is required.
    p.autoSteps.clear();
    for (const QCheckBox* box : m_steps)
        if (box->isChecked())
            p.autoSteps << box->text();
    if (p.autoSteps.isEmpty())
        return fail(text("IDS_PROJECT_NO_STEPS"));
    p.includeOtp = m_includeOtp->isChecked();

    // The rule starts fresh, so with kind None every other field of the previous rule is reset to
    // its default.
    SerialRule rule;
    rule.kind = SerialRule::Kind(m_kind->currentIndex());
    if (rule.kind != SerialRule::Kind::None) {
        rule.address = std::uint32_t(hexField(m_address, 0xFFFFFFFFu, &ok));
        if (!ok)
            return fail(fillTexts(text("IDS_PROJECT_BAD_HEX"), {text("IDS_PROJECT_ADDRESS")}));
        rule.length = m_length->value();
        // max(0, ...) turns no selection (-1) into the first format.
        rule.format = kFormats[std::max(0, m_format->currentIndex())];
        rule.sequence = m_sequence->text().trimmed();
        if (rule.kind == SerialRule::Kind::Counter) {
            // Start and step are decimal and may reach 2^64 - 1.
            rule.start = unsignedField(m_start->text(), 10, kAll, &ok);
            if (!ok)
                return fail(fillTexts(text("IDS_PROJECT_BAD_NUMBER"), {text("IDS_PROJECT_START")}));
            rule.step = unsignedField(m_step->text(), 10, kAll, &ok);
            if (!ok)
                return fail(fillTexts(text("IDS_PROJECT_BAD_NUMBER"), {text("IDS_PROJECT_STEP")}));
        } else {
            rule.listFile = m_listFile->text().trimmed();
            rule.listColumn = m_column->value();
            if (rule.listFile.isEmpty())
                return fail(text("IDS_PROJECT_NO_LIST"));
        }
        QString why;
        // The remaining rule checks are left to validateSerialRule, and its message is passed on
        // unchanged.
        if (!validateSerialRule(rule, &why))
            return fail(why);
    }
    p.serial = rule;
    return p;
}

QString ProjectDialog::errorText() const
{
    // This is the text of the message label, which accept sets when validation fails and clears
    // when it passes.
    return m_error->text();
}

void ProjectDialog::accept()
{
    QString error;
    // On failure the dialog stays open with the reason shown.
    if (!project(&error)) {
        m_error->setText(error);
        return;
    }
    m_error->clear();
    QDialog::accept();
}

// The dialog itself is checked first, then every descendant widget in findChildren order; the
// first match wins, and nullptr is returned when none matches.
QWidget* ProjectDialog::control(int id) const
{
    if (controlId(this) == id)
        return const_cast<ProjectDialog*>(this);
    for (QWidget* w : findChildren<QWidget*>())
        if (controlId(w) == id)
            return w;
    return nullptr;
}

} // namespace kq
