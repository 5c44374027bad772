#pragma once

// STAND-IN (integrator: delete this file and PanelStandIn.cpp once catalogue/ui/DeviceSelectionPanel
// is merged; CQD17Dlg picks the real panel by itself when its header is present).
// A small device panel with the real panel's interface, so that the main window can be built and
// tested on its own: the three lists, Detect and Search, no logo and no chip information page.

#include "link/ChipDetection.h"

#include <QWidget>

class QComboBox;
class QPushButton;

namespace kq {

class BufferModel;
class ChipCatalogue;
class CMultiLanguage;
class SettingsStore;
struct ChipRecord;

class PanelStandIn : public QWidget
{
    Q_OBJECT

public:
    PanelStandIn(const ChipCatalogue& catalogue, BufferModel& buffer, SettingsStore& settings,
                 const CMultiLanguage& texts, QWidget* parent = nullptr);

    void loadCatalogue();
    void restoreRecent();
    bool selectChip(const QString& type, const QString& manufacturer, const QString& name);
    const ChipRecord* currentChip() const { return m_chip; }
    bool includeOtp() const { return false; }
    void setShowOtp(bool) {}
    void setControlsEnabled(bool enabled);
    void applyLanguage();
    void showDetection(const ChipDetectionResult& result);

signals:
    void chipApplied(const kq::ChipRecord* chip, bool includeOtp);
    void detectRequested();
    void searchRequested();

private:
    void fillManufacturers();
    void fillNames();
    void applyChip(bool remember);

    const ChipCatalogue& m_catalogue;
    BufferModel& m_buffer;
    SettingsStore& m_settings;
    const CMultiLanguage& m_texts;
    QComboBox* m_type;
    QComboBox* m_manufacturer;
    QComboBox* m_name;
    QPushButton* m_detect;
    QPushButton* m_search;
    const ChipRecord* m_chip = nullptr;
    bool m_enabled = true;
    bool m_filling = false;
};

} // namespace kq
