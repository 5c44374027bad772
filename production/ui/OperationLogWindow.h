#pragma once

#include <QDialog>

namespace kq {

class CMultiLanguage;
class StoreClient;

/// The operation log as a table the user can filter (text, result, since a date) and export to
/// CSV; read from the store on its thread, so the window never waits on the database.
class OperationLogWindow : public QDialog
{
    Q_OBJECT

public:
    OperationLogWindow(StoreClient& store, const CMultiLanguage* texts, QWidget* parent = nullptr);
    ~OperationLogWindow() override;
};

} // namespace kq
