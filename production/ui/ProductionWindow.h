#pragma once

#include <QDialog>

namespace kq {

class CMultiLanguage;
class ProductionRun;

/// Production mode: a large PASS / FAIL panel, counts of good and failed parts, yield, parts per
/// hour, the next serial and the last log lines; Enter or Space programs the next part, Stop
/// cancels it, and leaving asks first. Drives a prepared ProductionRun, which it does not own.
class ProductionWindow : public QDialog
{
    Q_OBJECT

public:
    ProductionWindow(ProductionRun& run, const QString& projectName, const CMultiLanguage* texts,
                     QWidget* parent = nullptr);
    ~ProductionWindow() override;
};

} // namespace kq
