#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace kq {

class CMultiLanguage;

/// The about box (dialog 100): the program's icon, its name and version, and OK.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kDialogNumber = 100;

    AboutDialog(const CMultiLanguage& texts, QWidget* parent = nullptr);

    /// "KQ3857V Version <version of this build>", "Version" in the language of texts (English
    /// without).
    static QString versionLine(const CMultiLanguage* texts = nullptr);
    /// The version of this build, e.g. "0.1.0".
    static QString programVersion();

    QLabel* versionLabel() const { return m_version; }

private:
    QLabel* m_icon = nullptr;
    QLabel* m_version = nullptr;
    QPushButton* m_ok = nullptr;
};

} // namespace kq
