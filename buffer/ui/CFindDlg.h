#pragma once

#include <QByteArray>
#include <QDialog>

class QLabel;
class QLineEdit;
class QRadioButton;

namespace kq {

class CMultiLanguage;
class CodePageText;

/// Find in the buffer: a hex byte string or a text in the text pane's code page, forward or
/// back; the editor searches and wraps at the buffer's ends.
class CFindDlg : public QDialog
{
    Q_OBJECT

public:
    CFindDlg(const CMultiLanguage& texts, const CodePageText& codePage, QWidget* parent = nullptr);

    void setInput(const QString& input, bool text);
    QString input() const;
    bool isText() const;
    /// The bytes to search for, or an empty array with the reason shown in the dialog.
    QByteArray pattern();
    /// The dialog's status line: the note of the last search (not found, wrapped), or empty.
    void showStatus(const QString& text);
    QString statusText() const;

    /// Runs one search as the buttons do.
    void requestFind(bool forward);

signals:
    void findRequested(const QByteArray& pattern, bool forward);

private:
    const CMultiLanguage& m_texts;
    const CodePageText& m_codePage;
    QLineEdit* m_input;
    QRadioButton* m_hex;
    QRadioButton* m_text;
    QLabel* m_status;
};

} // namespace kq
