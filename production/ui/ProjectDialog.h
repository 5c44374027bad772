#pragma once

#include "production/Project.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kq {

class CMultiLanguage;

/// Edits a production project: chip, image files, Buffer Setting, Auto steps, Include OTP, the
/// encoder's parameters and the serial rule.
///
/// The chip and the encoder's parameters are the window's (shown, not edited here: they are
/// chosen in the window). The image's SHA-256 is computed off the window's thread whenever its
/// path changes; OK waits for it. OK checks every field and shows what is wrong below them,
/// closing only when the project is whole.
class ProjectDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kDialogNumber = 172;
    /// Control numbers (the accessible names are the labels' texts).
    enum Id
    {
        IdOk = 1,
        IdCancel = 2,
        IdName = 1701,
        IdChip = 1702,
        IdImage = 1703,
        IdImageBrowse = 1704,
        IdImageSha = 1705,
        IdFileOffset = 1706,
        IdBufferOffset = 1707,
        IdFill = 1708,
        IdFillValue = 1709,
        IdStepErase = 1710, ///< one box a step, in kAutoStepNames order from here
        IdIncludeOtp = 1715,
        IdEncoder = 1716,
        IdSerialKind = 1720,
        IdSerialAddress = 1721,
        IdSerialLength = 1722,
        IdSerialFormat = 1723,
        IdSerialStart = 1724,
        IdSerialStep = 1725,
        IdListFile = 1726,
        IdListBrowse = 1727,
        IdListColumn = 1728,
        IdSequence = 1729,
        IdError = 1730,
    };

    /// Chooses a file to open (filter as QFileDialog takes it); empty when cancelled. Replaced
    /// by tests.
    using FileChooser =
        std::function<QString(QWidget* parent, const QString& caption, const QString& filter)>;

    explicit ProjectDialog(const CMultiLanguage* texts, QWidget* parent = nullptr);
    ~ProjectDialog() override;

    /// Shows project in the fields (its first image's SHA-256 is computed again).
    void setProject(const Project& project);
    /// The project the fields describe; error set (and nullopt) when a field is wrong.
    std::optional<Project> project(QString* error) const;

    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    /// The SHA-256 computation of the image runs.
    bool hashing() const { return m_hashing; }
    /// The text shown below the fields (what is wrong, empty when nothing).
    QString errorText() const;

    void accept() override;

    /// The control of that number, or null.
    QWidget* control(int id) const;

    /// The texts in the current language.
    void applyLanguage();

protected:
    void changeEvent(QEvent* event) override;

private:
    void imagePathChanged();
    void refreshEnabling();
    QString text(const char* key) const;

    const CMultiLanguage* m_texts;
    Project m_base; ///< chip and encoder, kept as given
    ProjectImage m_image;
    QString m_hashedPath;
    QString m_hashError;
    bool m_hashing = false;
    int m_hashRun = 0;
    FileChooser m_chooseFile;

    QLineEdit* m_name;
    QLineEdit* m_chip;
    QLineEdit* m_imagePath;
    QPushButton* m_imageBrowse;
    QLineEdit* m_imageSha;
    QLineEdit* m_fileOffset;
    QLineEdit* m_bufferOffset;
    QCheckBox* m_fill;
    QLineEdit* m_fillValue;
    QList<QCheckBox*> m_steps;
    QCheckBox* m_includeOtp;
    QLineEdit* m_encoder;
    QLabel* m_encoderLabel;
    QComboBox* m_kind;
    QLineEdit* m_address;
    QSpinBox* m_length;
    QComboBox* m_format;
    QLineEdit* m_start;
    QLineEdit* m_step;
    QLineEdit* m_listFile;
    QPushButton* m_listBrowse;
    QSpinBox* m_column;
    QLineEdit* m_sequence;
    QGroupBox* m_serialGroup;
    QLabel* m_error;
    QDialogButtonBox* m_buttons;
    QList<QPair<QLabel*, const char*>> m_labels;
};

} // namespace kq
