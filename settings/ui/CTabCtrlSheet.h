#pragma once

#include <QTabWidget>

namespace kq {

/// The tab control of a settings dialog: at most kMaxPages pages, each a widget with its tab title.
class CTabCtrlSheet : public QTabWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxPages = 16;

    explicit CTabCtrlSheet(QWidget* parent = nullptr);

    /// Inserts page with its title at index (appended when index is out of range). Returns the
    /// page's index, or -1 when the sheet already holds kMaxPages pages or page is null.
    int insertPage(int index, QWidget* page, const QString& title);
    int addPage(QWidget* page, const QString& title) { return insertPage(count(), page, title); }
};

} // namespace kq
