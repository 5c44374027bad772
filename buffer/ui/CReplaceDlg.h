#pragma once

#include <QByteArray>
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kq {

class CMultiLanguage;
class CodePageText;

/// Replace in the buffer: what to find and what to put in its place, both hex bytes or both
/// text in the text pane's code page, within the selection the dialog was opened on or the
/// whole buffer. Overwrite only: the replacement must be exactly as long as what it replaces.
/// The buttons ask the editor (the signals); the editor's answer shows in the status line.
class CReplaceDlg : public QDialog
{
    Q_OBJECT

public:
    /// withSelection: the editor had a selection, so "Within the selection" is offered (and
    /// chosen).
    CReplaceDlg(const CMultiLanguage& texts, const CodePageText& codePage, bool withSelection,
                QWidget* parent = nullptr);

    void setInput(const QString& find, const QString& replacement, bool text);
    QString findInput() const;
    QString replaceInput() const;
    bool isText() const;
    bool inSelection() const;

    /// The pattern and its replacement, or false with the reason in the status line (bad hex,
    /// no encoding, different lengths).
    bool patterns(QByteArray* pattern, QByteArray* replacement);
    void showStatus(const QString& text);
    QString statusText() const;

signals:
    void findRequested(const QByteArray& pattern);
    void replaceRequested(const QByteArray& pattern, const QByteArray& replacement);
    void replaceAllRequested(const QByteArray& pattern, const QByteArray& replacement);

private:
    bool bytesOf(const QString& input, QByteArray* out, bool replacement);

    const CMultiLanguage& m_texts;
    const CodePageText& m_codePage;
    QLineEdit* m_find;
    QLineEdit* m_replace;
    QRadioButton* m_hex;
    QRadioButton* m_text;
    QRadioButton* m_selection;
    QRadioButton* m_whole;
    QLabel* m_status;
};

} // namespace kq
