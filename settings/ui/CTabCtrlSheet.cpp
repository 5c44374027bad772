/*
 * Wraps QTabWidget insertion, refusing null pages or a full sheet and appending when the index is
 * out of range.
 */
#include "settings/ui/CTabCtrlSheet.h"

namespace kq {

CTabCtrlSheet::CTabCtrlSheet(QWidget* parent) : QTabWidget(parent) {}

int CTabCtrlSheet::insertPage(int index, QWidget* page, const QString& title)
{
    if (!page || count() >= kMaxPages)
        return -1;
    if (index < 0 || index > count())
        index = count();
    return insertTab(index, page, title);
}

} // namespace kq
