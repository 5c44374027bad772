#pragma once

#include <QWidget>

#include <cstdint>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace kq {

class CColorPicker;
class CHexEditCtrl;
class CMultiLanguage;

/// The "Edit" options page: the hex editor's columns, sections, units, panes and colours. Every
/// change applies to the editor at once and saves the settings; the page has no OK of its own.
class COptionHexEditPage : public QWidget
{
    Q_OBJECT

public:
    COptionHexEditPage(CHexEditCtrl& editor, const CMultiLanguage& texts, QWidget* parent = nullptr);

    /// Takes every value from the editor again.
    void readFromEditor();
    /// The page's texts in the current language.
    void applyLanguage();
    /// The "Default" button: the default settings, applied and saved.
    void restoreDefaults();

    CColorPicker* picker(int id) const;

private:
    void refreshEnabling();
    void changed();
    QRadioButton* unitButton(int digits) const;

    CHexEditCtrl& m_editor;
    const CMultiLanguage& m_texts;
    bool m_reading = false;
    QSpinBox* m_columns;
    QSpinBox* m_sections;
    QCheckBox* m_showAddress;
    QRadioButton* m_address4;
    QRadioButton* m_address8;
    QRadioButton* m_byte;
    QRadioButton* m_word;
    QRadioButton* m_dword;
    QCheckBox* m_showAscii;
    QCheckBox* m_showUnicode;
    CColorPicker* m_pickers[6];
};

/// Shows the page in a small dialog of its own (until the options dialog hosts it).
void showEditOptions(CHexEditCtrl& editor, const CMultiLanguage& texts, QWidget* parent);

} // namespace kq
