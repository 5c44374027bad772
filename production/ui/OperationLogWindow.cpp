#include "production/ui/OperationLogWindow.h"

namespace kq {

// Placeholder until the window is written.
OperationLogWindow::~OperationLogWindow() = default;

} // namespace kq
