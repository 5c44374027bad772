#pragma once

#include <QDialog>

namespace kq {

class CMultiLanguage;

/// Edits a production project: chip, image files, Buffer Setting, Auto steps, Include OTP, the
/// encoder's parameters and the serial rule.
class ProjectDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProjectDialog(const CMultiLanguage* texts, QWidget* parent = nullptr);
    ~ProjectDialog() override;
};

} // namespace kq
