/*
 * Builds the Edit options page, which changes a CHexEditCtrl's display settings live. Each
 * control's handler passes its new value straight to an editor setter and then calls changed(),
 * which updates which controls are enabled and saves the settings. readFromEditor fills the
 * controls from the editor while m_reading is set, so the handlers fired by its setValue and
 * setChecked calls write nothing back. kColourRows ties the six colour pickers to the editor's
 * colours by index. showEditOptions shows the page in a modal dialog that has only a Close button.
 */
#include "buffer/ui/COptionHexEditPage.h"

#include "buffer/ui/CColorPicker.h"
#include "buffer/ui/CHexEditCtrl.h"
#include "settings/CMultiLanguage.h"
#include "settings/ui/InterfaceTranslation.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kq {
namespace {

// One colour's controls: the editor colour it edits, the control ids of its label, picker and
// read-only text box, the label text, and a base object name; the label's and box's object names
// are that base plus "Label" and "Text".
struct ColourRow
{
    CHexEditCtrl::Colour colour;
    int labelId;
    const char* label;
    int pickerId;
    int boxId;
    const char* name;
};

// Address back and fore, data back and fore, text back and fore.
constexpr ColourRow kColourRows[6] = {
    {CHexEditCtrl::Colour::AddressBack, 1089, "Back Color", 1074, 1076, "addressBack"},
    {CHexEditCtrl::Colour::AddressFore, 1090, "Fore Color", 1075, 1078, "addressFore"},
    {CHexEditCtrl::Colour::DataBack, 1091, "Back Color", 1079, 1081, "dataBack"},
    {CHexEditCtrl::Colour::DataFore, 1092, "Fore Color", 1080, 1082, "dataFore"},
    {CHexEditCtrl::Colour::AsciiBack, 1093, "Back Color", 1083, 1085, "asciiBack"},
    {CHexEditCtrl::Colour::AsciiFore, 1094, "Fore Color", 1084, 1086, "asciiFore"},
};

// Sets the widget's control id and object name and returns it with its own type, so one expression
// can create, number and name a control.
template <typename W> W* control(W* widget, int id, const char* name)
{
    setControlId(widget, id);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

COptionHexEditPage::COptionHexEditPage(CHexEditCtrl& editor, const CMultiLanguage& texts, QWidget* parent)
    : QWidget(parent), m_editor(editor), m_texts(texts)
{
    setObjectName(QStringLiteral("optionHexEditPage"));
    // The same dialog number, 146, is what applyLanguage passes to translateDialog.
    setProperty(kDialogNumberProperty, 146);
    setControlId(this, 146);
    setWindowTitle(QStringLiteral("Edit"));

    auto* columnsGroup = control(new QGroupBox(QStringLiteral("Columns"), this), 1071, "columnsGroup");
    m_columns = control(new QSpinBox(columnsGroup), 1067, "columns");
    m_columns->setRange(1, 100);
    (new QVBoxLayout(columnsGroup))->addWidget(m_columns);
    auto* sectionsGroup = control(new QGroupBox(QStringLiteral("Sections"), this), 1072, "sectionsGroup");
    m_sections = control(new QSpinBox(sectionsGroup), 1069, "sections");
    m_sections->setRange(1, 100);
    (new QVBoxLayout(sectionsGroup))->addWidget(m_sections);

    m_showAddress = control(new QCheckBox(QStringLiteral("Show Address"), this), 1061, "showAddress");
    m_address4 = control(new QRadioButton(QStringLiteral("WORD"), this), 1059, "addressWord");
    m_address8 = control(new QRadioButton(QStringLiteral("DWORD"), this), 1060, "addressDword");
    // The button group makes the two address buttons exclusive of each other, apart from any other
    // radio button on the page.
    auto* addressDigits = new QButtonGroup(this);
    addressDigits->addButton(m_address4);
    addressDigits->addButton(m_address8);

    auto* unitGroup = control(new QGroupBox(QStringLiteral("Data"), this), 1077, "unitGroup");
    m_byte = control(new QRadioButton(QStringLiteral("BYTE"), unitGroup), 1062, "unitByte");
    m_word = control(new QRadioButton(QStringLiteral("WORD"), unitGroup), 1063, "unitWord");
    m_dword = control(new QRadioButton(QStringLiteral("DWORD"), unitGroup), 1065, "unitDword");
    auto* unitLayout = new QHBoxLayout(unitGroup);
    unitLayout->addWidget(m_byte);
    unitLayout->addWidget(m_word);
    unitLayout->addWidget(m_dword);
    m_showAscii = control(new QCheckBox(QStringLiteral("Show ASCII"), this), 1066, "showAscii");
    m_showUnicode = control(new QCheckBox(QStringLiteral("Show UNICODE"), this), 1073, "showUnicode");

    auto* colourLayout = new QHBoxLayout;
    const struct
    {
        int id;
        const char* title;
        const char* name;
    } groups[3] = {
        {1087, "Address", "addressColours"}, {1017, "Data", "dataColours"}, {1088, "ASCII", "asciiColours"}};
    // Group g takes kColourRows entries 2g (back, grid row 0) and 2g+1 (fore, grid row 1). For
    // example, g = 1 gives entries 2 and 3, DataBack and DataFore. m_pickers uses the same index,
    // and picker() and readFromEditor rely on that.
    for (int g = 0; g < 3; ++g) {
        auto* group =
            control(new QGroupBox(QLatin1String(groups[g].title), this), groups[g].id, groups[g].name);
        auto* grid = new QGridLayout(group);
        for (int k = 0; k < 2; ++k) {
            const ColourRow& row = kColourRows[2 * g + k];
            // The temporary std::string lives until the end of the full expression, so its c_str()
            // is still valid while control() sets the object name.
            auto* label = control(new QLabel(QLatin1String(row.label), group), row.labelId,
                                  (std::string(row.name) + "Label").c_str());
            label->setTextFormat(Qt::PlainText);
            auto* picker = control(new CColorPicker(group), row.pickerId, row.name);
            auto* box = control(new QLineEdit(group), row.boxId, (std::string(row.name) + "Text").c_str());
            box->setReadOnly(true);
            box->setMaximumWidth(80);
            // Room for the widest colour it shows, "#DDDDDD", plus the box's frame and margins.
            box->setMinimumWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("#DDDDDD")) + 12);
            picker->setTextBox(box);
            label->setBuddy(picker);
            grid->addWidget(label, k, 0);
            grid->addWidget(picker, k, 1);
            grid->addWidget(box, k, 2);
            m_pickers[2 * g + k] = picker;
            // The colour is copied into the lambda, so each picker sets only its own colour. A
            // chosen colour reaches the editor and is saved at once.
            const CHexEditCtrl::Colour which = row.colour;
            connect(picker, &CColorPicker::colourChosen, this, [this, which](std::uint32_t bgr) {
                m_editor.setColour(which, bgr);
                changed();
            });
        }
        colourLayout->addWidget(group);
    }
    auto* defaults = control(new QPushButton(QStringLiteral("Default"), this), 1, "editDefaults");

    auto* top = new QHBoxLayout;
    top->addWidget(columnsGroup);
    top->addWidget(sectionsGroup);
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(m_showAddress);
    addressRow->addWidget(m_address4);
    addressRow->addWidget(m_address8);
    addressRow->addStretch();
    auto* asciiRow = new QHBoxLayout;
    asciiRow->addWidget(m_showAscii);
    asciiRow->addWidget(m_showUnicode);
    asciiRow->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(defaults);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(addressRow);
    layout->addWidget(unitGroup);
    layout->addLayout(asciiRow);
    layout->addLayout(colourLayout);
    layout->addLayout(bottom);

    // While m_reading is set, a change does nothing, so filling the page from the editor neither
    // re-applies nor saves the settings.
    connect(m_columns, &QSpinBox::valueChanged, this, [this](int v) {
        if (!m_reading) {
            m_editor.setColumns(v);
            changed();
        }
    });
    connect(m_sections, &QSpinBox::valueChanged, this, [this](int v) {
        if (!m_reading) {
            m_editor.setSectionSize(v);
            changed();
        }
    });
    connect(m_showAddress, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_reading) {
            m_editor.setShowAddress(on);
            changed();
        }
    });
    // toggled fires for the button being unchecked as well as for the one being checked. Acting
    // only when on is true applies each choice once.
    connect(m_address4, &QRadioButton::toggled, this, [this](bool on) {
        if (!m_reading && on) {
            m_editor.setAddressDigits(4);
            changed();
        }
    });
    connect(m_address8, &QRadioButton::toggled, this, [this](bool on) {
        if (!m_reading && on) {
            m_editor.setAddressDigits(8);
            changed();
        }
    });
    // After the unit changes, the Show ASCII box is ticked only for BYTE (2 digits) with the
    // editor's showAscii set. m_reading stops that setChecked from reaching setShowAscii. For
    // example, switching to WORD clears the tick but leaves the editor's showAscii as it was, so
    // going back to BYTE ticks the box again.
    const auto unit = [this](QRadioButton* button, int digits) {
        connect(button, &QRadioButton::toggled, this, [this, digits](bool on) {
            if (m_reading || !on)
                return;
            m_editor.setUnitDigits(digits);
            // With WORD or DWORD the box shows no tick; the editor keeps its choice for BYTE.
            m_reading = true;
            m_showAscii->setChecked(digits == 2 && m_editor.editorSettings().showAscii);
            m_reading = false;
            changed();
        });
    };
    unit(m_byte, 2);
    unit(m_word, 4);
    unit(m_dword, 8);
    connect(m_showAscii, &QCheckBox::toggled, this, [this](bool on) {
        if (m_reading)
            return;
        // With WORD or DWORD, the box is unticked again and the editor's showAscii stays
        // unchanged. changed() still runs, which refreshes the enabling and saves.
        if (m_editor.editorSettings().unitDigits == 2) {
            m_editor.setShowAscii(on);
        } else {
            m_reading = true;
            m_showAscii->setChecked(false);
            m_reading = false;
        }
        changed();
    });
    connect(m_showUnicode, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_reading) {
            m_editor.setShowUnicode(on);
            changed();
        }
    });
    connect(defaults, &QPushButton::clicked, this, &COptionHexEditPage::restoreDefaults);

    readFromEditor();
    applyLanguage();
}

// Finds the picker whose kColourRows entry has this picker id, and returns null for any other id.
CColorPicker* COptionHexEditPage::picker(int id) const
{
    for (int i = 0; i < 6; ++i)
        if (kColourRows[i].pickerId == id)
            return m_pickers[i];
    return nullptr;
}

// Any digit count other than 4 or 8 selects BYTE.
QRadioButton* COptionHexEditPage::unitButton(int digits) const
{
    return digits == 8 ? m_dword : digits == 4 ? m_word : m_byte;
}

// m_reading stays set for every setter call below. refreshEnabling runs after them because it
// reads the check states they set.
void COptionHexEditPage::readFromEditor()
{
    m_reading = true;
    const HexEditorSettings& s = m_editor.editorSettings();
    m_columns->setValue(s.columns);
    m_sections->setValue(s.sectionSize);
    m_showAddress->setChecked(s.showAddress);
    (s.addressDigits == 4 ? m_address4 : m_address8)->setChecked(true);
    unitButton(s.unitDigits)->setChecked(true);
    m_showAscii->setChecked(s.unitDigits == 2 && s.showAscii);
    m_showUnicode->setChecked(s.showUnicode);
    for (int i = 0; i < 6; ++i)
        m_pickers[i]->setColour(m_editor.colour(kColourRows[i].colour));
    m_reading = false;
    refreshEnabling();
}

// The page's own check boxes decide the enabling, and so does the editor's unit size. Show UNICODE
// is enabled only with BYTE units and Show ASCII ticked.
void COptionHexEditPage::refreshEnabling()
{
    const HexEditorSettings& s = m_editor.editorSettings();
    m_address4->setEnabled(m_showAddress->isChecked());
    m_address8->setEnabled(m_showAddress->isChecked());
    m_showAscii->setEnabled(s.unitDigits == 2);
    m_showUnicode->setEnabled(s.unitDigits == 2 && m_showAscii->isChecked());
}

// Every change is saved as soon as it is made, so the page has no Apply step.
void COptionHexEditPage::changed()
{
    refreshEnabling();
    m_editor.saveEditorSettings();
}

// loadEditorSettings(true) applies the defaults to the editor. The controls are then refilled from
// the editor, and the settings are saved so the defaults replace what the store held.
void COptionHexEditPage::restoreDefaults()
{
    m_editor.loadEditorSettings(true);
    readFromEditor();
    m_editor.saveEditorSettings();
}

void COptionHexEditPage::applyLanguage()
{
    translateDialog(this, m_texts, 146);
}

// The dialog lives on the stack, and the page is its child, so both are destroyed when exec
// returns. Close only rejects the dialog; every change has already been applied and saved.
void showEditOptions(CHexEditCtrl& editor, const CMultiLanguage& texts, QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("editOptionsDialog"));
    auto* page = new COptionHexEditPage(editor, texts, &dialog);
    dialog.setWindowTitle(texts.languageString(
        QStringLiteral("SPECIAL_STRING"), QStringLiteral("IDS_OPTION_HEXEDIT_PAGE"), page->windowTitle()));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(page);
    layout->addWidget(buttons);
    dialog.exec();
}

} // namespace kq
