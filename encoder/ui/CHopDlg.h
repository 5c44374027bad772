#pragma once

#include "encoder/EncoderParams.h"
#include "encoder/EncoderSerials.h"
#include "encoder/KeyGenerator.h"
#include "settings/ui/CHexEdit.h"

#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;

namespace kq {

class BufferModel;
class SettingsStore;

/// Encoder parameter page (dialog 137), shown instead of the chip information page while the type
/// is "HOPPING CODE". Each model keeps its parameters in its own settings section
/// ("HOPPING_CODE_<name>"); every change is stored at once and rebuilds the 24-byte encoder image at
/// the start of the buffer, so the buffer always holds what the next Write programs.
///
/// The page reaches the bytes through the BufferModel (the editor and the checksum hear of each
/// rebuild). With "SN Increase Automatically" ticked the serials come from EncoderSerials, as on the
/// command line: the owner calls reserveSerial() from the engine's hook before a part is written and
/// partWritten() from its hook after the part was written and read back equal. The model is busy
/// then, and the page writes the new image straight into the bytes, which the engine announces when
/// the command ends.
class CHopDlg : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDialogNumber = 137;

    CHopDlg(BufferModel& buffer, SettingsStore& settings, QWidget* parent = nullptr);

    /// Prepares the page for the chip selected in the Name list: a model other than the last one
    /// configured gets its enabling, its option lists and its stored parameters; in every case the
    /// image is then built into the buffer.
    void configureEncoderPage(const QString& chipName);
    /// Enables the fields the model configured last offers; an unknown model changes nothing.
    void enableEncoderControls();
    /// Reads the section's ten keys into the page without storing anything or building an image.
    void loadEncoderParams(const QString& section);
    /// Builds the image of the current parameters into the start of the buffer.
    void rebuildEncoderImage();
    /// Before a part is written, when "SN Increase Automatically" is ticked: reserves the part's
    /// serial in the settings (the one they hold, which another program may have moved on) and
    /// shows it and builds it into the image. Returns false, with the reason, when the serial could
    /// not be reserved: the part must not be written then.
    bool reserveSerial(QString* reason);
    /// After a part was written and read back equal: its serial is used up, and the serial box and
    /// the image take the next one the settings hold.
    void partWritten();

    /// Labels' texts become the accessible names of their boxes and lists (after a translation).
    void updateAccessibleNames();

    const EncoderParams& params() const { return m_params; }
    const QString& encoderSection() const { return m_encoderSection; }
    const QString& lastEncoderChip() const { return m_lastEncoderChip; }

    CHexEdit* manuCodeEdit() const { return m_manuCode; }
    QComboBox* keygenTypeList() const { return m_keygenType; }
    CHexEdit* seedEdit() const { return m_seed; }
    CHexEdit* serialEdit() const { return m_serial; }
    QComboBox* baudRateList() const { return m_baudRate; }
    QComboBox* tripPointList() const { return m_tripPoint; }
    CHexEdit* syncEdit() const { return m_sync; }
    QCheckBox* autoShutdownBox() const { return m_autoShutdown; }
    QCheckBox* minFourTxBox() const { return m_minFourTx; }
    QCheckBox* autoIncreaseBox() const { return m_autoIncrease; }

private:
    /// Takes every control's value into m_params, rebuilds the image when the field is part of it,
    /// then stores the field.
    void fieldChanged(EncoderField field);
    void showParams();
    /// Shows a serial the settings already hold and builds it into the image, storing nothing.
    void showSerial(const QString& serial);

    BufferModel& m_buffer;
    SettingsStore& m_settings;
    EncoderParams m_params;
    KeyGenerator m_keys;
    QString m_encoderSection;
    QString m_lastEncoderChip;
    /// The model the image is built for; empty until a chip was configured.
    QString m_chipName;
    bool m_showing = false;   ///< controls are being set from m_params: changes are not handled
    bool m_advancing = false; ///< inside showSerial, called while the engine holds the buffer
    std::unique_ptr<EncoderSerials> m_serials; ///< the serials of the model loaded last

    QLabel* m_manuCodeLabel;
    CHexEdit* m_manuCode;
    QLabel* m_keygenTypeLabel;
    QComboBox* m_keygenType;
    QLabel* m_seedLabel;
    CHexEdit* m_seed;
    QLabel* m_serialLabel;
    CHexEdit* m_serial;
    QLabel* m_baudRateLabel;
    QComboBox* m_baudRate;
    QLabel* m_tripPointLabel;
    QComboBox* m_tripPoint;
    QLabel* m_syncLabel;
    CHexEdit* m_sync;
    QCheckBox* m_autoShutdown;
    QCheckBox* m_minFourTx;
    QCheckBox* m_autoIncrease;
};

} // namespace kq
