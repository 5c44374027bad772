#include "production/ui/ProductionWindow.h"

namespace kq {

// Placeholder until the window is written.
ProductionWindow::~ProductionWindow() = default;

} // namespace kq
