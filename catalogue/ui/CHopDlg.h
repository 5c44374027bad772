#pragma once

#include <QWidget>

class QLabel;

namespace kq {

/// Encoder parameter page (dialog 137), shown instead of the chip information page while the
/// type is "HOPPING CODE". For now it shows only its caption; the parameter controls come with
/// encoder programming in the window.
class CHopDlg : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDialogNumber = 137;

    explicit CHopDlg(QWidget* parent = nullptr);

    /// Shows the (translated) caption in the page.
    void updateCaption();

private:
    QLabel* m_caption;
};

} // namespace kq
