#include "production/ui/ProjectDialog.h"

namespace kq {

// Placeholder until the window is written.
ProjectDialog::~ProjectDialog() = default;

} // namespace kq
