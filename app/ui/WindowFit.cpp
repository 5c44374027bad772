/*
 * Fits a window's client size and frame position to a screen area: sizes are capped by the room
 * the frame leaves, then the frame is centred and clamped inside the area.
 */
#include "app/ui/WindowFit.h"

#include <algorithm>

namespace kq {

WindowFit fitWindow(const QRect& available, const QSize& preferred, const QSize& minimum,
                    const QMargins& frame)
{
    // At least 1x1. Example: 1920x1040 with frame 8,30,8,8 leaves 1904x1002.
    const QSize room(std::max(1, available.width() - frame.left() - frame.right()),
                     std::max(1, available.height() - frame.top() - frame.bottom()));
    WindowFit fit;
    fit.minimum = minimum.boundedTo(room);
    // The result keeps minimum ≤ size ≤ room.
    fit.size = preferred.boundedTo(room).expandedTo(fit.minimum);
    QRect outer(QPoint(), fit.size.grownBy(frame));
    outer.moveCenter(available.center());
    // QRect::center rounds down: an odd spare pixel goes to the right and bottom.
    outer.moveLeft(std::clamp(outer.left(), available.left(),
                              std::max(available.left(), available.right() - outer.width() + 1)));
    // max keeps clamp's upper bound at or above its lower one, so a frame taller than the area is
    // pinned to its top.
    outer.moveTop(std::clamp(outer.top(), available.top(),
                             std::max(available.top(), available.bottom() - outer.height() + 1)));
    fit.position = outer.topLeft();
    return fit;
}

} // namespace kq
