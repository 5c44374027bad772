#pragma once

#include "catalogue/ui/CChipChoiceDlg.h"
#include "link/ChipDetection.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace kq {

class BufferModel;
class CChipInfoDlg;
class CHopDlg;
class CMultiLanguage;
class ChipCatalogue;
class ManufacturerLogoView;
class SettingsStore;
struct ChipRecord;

/// The main window's left column: the "Device" group with the cascading Type, Manufacturer and
/// Name lists, the manufacturer logo, "Detect" and "Search", and the page area that shows the chip
/// information page, or the encoder page for "HOPPING CODE".
///
/// Choosing a name makes the catalogue record current, replaces the buffer by the chip's size in
/// 0xFF bytes (through the BufferModel, so the editor and the checksum hear of it) and stores the
/// choice as setting "Recent". The lists keep the catalogue's file order.
class DeviceSelectionPanel : public QWidget
{
    Q_OBJECT

public:
    /// Shows a message box: parent, caption, plain text. Replaced by tests.
    using MessageBoxFunction = std::function<void(QWidget*, const QString&, const QString&)>;

    DeviceSelectionPanel(const ChipCatalogue& catalogue, BufferModel& buffer, SettingsStore& settings,
                         const CMultiLanguage& texts, QWidget* parent = nullptr);
    ~DeviceSelectionPanel() override;

    /// Fills the Type list from the catalogue and selects its first type, which cascades to the
    /// first manufacturer and name and makes that chip current without storing it as "Recent".
    void loadCatalogue();
    /// Selects the chip stored as "Recent" when it splits into exactly three parts; otherwise, and
    /// for parts no longer in the lists, keeps what is selected.
    void restoreRecent();
    /// Selects the three texts in turn, each only when present and not already selected, running
    /// the same cascade as the user's choice. True when all three were found.
    bool selectChip(const QString& type, const QString& manufacturer, const QString& name);

    const ChipRecord* currentChip() const { return m_currentChip; }
    bool includeOtp() const { return m_includeOtp; }
    bool showOtp() const { return m_showOtp; }
    /// "Show OTP" changed: the information page shows or hides the OTP controls.
    void setShowOtp(bool show);
    /// Clears "Include OTP Area" and applies the chip again (the buffer shrinks to the capacity).
    void clearIncludeOtp();

    /// Enables or disables every control of the panel and of its visible page; when enabled again
    /// "Detect" is enabled only for "SPI FLASH".
    void setControlsEnabled(bool enabled);
    /// Takes the panel's texts and both pages' texts from the current language.
    void applyLanguage();

    /// Shows a detection's outcome: a match selects the chip, an unknown ID gets a message box,
    /// a failed read shows nothing. Where several catalogue chips share the ID, the chip choice
    /// (CChipChoiceDlg) opens without blocking, the first candidate chosen: its "OK" selects the
    /// chosen chip, "Cancel" keeps the current one.
    void showDetection(const ChipDetectionResult& result);
    /// The open chip choice of the last detection, or nullptr.
    CChipChoiceDlg* chipChoice() const { return m_chipChoice; }
    void setMessageBoxFunction(MessageBoxFunction function);

    /// The manufacturer's logo from the logo folder, or none; a missing logo is silent.
    void showManufacturerLogo(const QString& manufacturer);
    /// The folder logos are read from ("logos" beside device.dat by default).
    void setLogoFolder(const QString& folder);
    const QString& logoFolder() const { return m_logoFolder; }

    /// Re-reads the three selected texts and applies the matching record.
    void applyChip();
    void refreshChipInfo();

    bool encoderPageShown() const { return m_encoderShown; }
    QComboBox* typeList() const { return m_typeList; }
    QComboBox* manufacturerList() const { return m_manufacturerList; }
    QComboBox* nameList() const { return m_nameList; }
    QPushButton* detectButton() const { return m_detect; }
    QPushButton* searchButton() const { return m_search; }
    ManufacturerLogoView* logoView() const { return m_logo; }
    CChipInfoDlg* chipInfoPage() const { return m_infoPage; }
    CHopDlg* encoderPage() const { return m_hopPage; }

signals:
    /// A catalogue record became current (chip is never null), with the OTP area or without.
    void chipApplied(const kq::ChipRecord* chip, bool includeOtp);
    void detectRequested();
    void searchRequested();
    /// The page area switched between the chip information page and the encoder page.
    void pageChanged(bool encoderPage);

private:
    void typeChanged();
    void manufacturerChanged();
    void nameChanged();
    void includeOtpClicked(bool checked);
    void showEncoderPage(bool show);
    void updateDetectButton();
    void updateAccessibleNames();
    void openChipChoice(const ChipDetectionResult& result);
    /// Selects text in list unless it is already selected; false when the list lacks it.
    bool selectEntry(QComboBox* list, const QString& text, bool* changed);

    const ChipCatalogue& m_catalogue;
    BufferModel& m_buffer;
    SettingsStore& m_settings;
    const CMultiLanguage& m_texts;

    const ChipRecord* m_currentChip = nullptr;
    bool m_includeOtp = false;
    bool m_showOtp = false;
    bool m_catalogueLoading = false;
    bool m_encoderShown = false;
    QString m_logoFolder;
    MessageBoxFunction m_messageBox;
    QPointer<CChipChoiceDlg> m_chipChoice;

    QGroupBox* m_group;
    QLabel* m_typeLabel;
    QLabel* m_manufacturerLabel;
    QLabel* m_nameLabel;
    QComboBox* m_typeList;
    QComboBox* m_manufacturerList;
    QComboBox* m_nameList;
    ManufacturerLogoView* m_logo;
    QPushButton* m_detect;
    QPushButton* m_search;
    QFrame* m_pageFrame;
    QStackedLayout* m_pages;
    CChipInfoDlg* m_infoPage;
    CHopDlg* m_hopPage;
};

} // namespace kq
