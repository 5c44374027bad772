#pragma once

#include "files/ImageFile.h"

#include <QDialog>

#include <cstdint>

class QCheckBox;
class QLabel;
class QRadioButton;

namespace kq {

class CHexEdit;
class CMultiLanguage;

/// The "Buffer Setting" dialog (152) shown before an image file is loaded: where in the file to
/// start, where in the buffer to put it, and whether the buffer is filled first and with what.
///
/// Both offsets are hexadecimal boxes of at most 8 digits. A value beyond its limit (the file's
/// length, the buffer's capacity) is replaced at once by the limit written "%08X", so on OK no
/// offset lies past its end.
class CBufferDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kDialogNumber = 152;
    enum ControlId
    {
        IdOk = 1,
        IdCancel = 2,
        IdFileOffset = 1105,
        IdBufferOffset = 1106,
        IdFileOffsetLabel = 1107,
        IdBufferOffsetLabel = 1108,
        IdFill = 1110,
        IdFillFF = 1111,
        IdFill00 = 1112,
    };

    /// texts may be null (English texts stay).
    CBufferDlg(std::uint64_t fileLength, std::uint32_t capacity, const BufferSetting& initial,
               const CMultiLanguage* texts, QWidget* parent = nullptr);

    /// The values of the controls: the two offsets, the check box and the chosen fill value.
    BufferSetting setting() const;

    /// Translates the dialog's texts from section IDD_152.
    void retranslate();

protected:
    void changeEvent(QEvent* event) override;

private:
    void clamp(CHexEdit* edit, std::uint64_t limit);

    const CMultiLanguage* m_texts;
    std::uint64_t m_fileLimit;
    std::uint32_t m_capacity;
    QLabel* m_bufferLabel;
    CHexEdit* m_bufferOffset;
    QLabel* m_fileLabel;
    CHexEdit* m_fileOffset;
    QCheckBox* m_fill;
    QRadioButton* m_fillFF;
    QRadioButton* m_fill00;
};

} // namespace kq
