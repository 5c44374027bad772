#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace kq {

/// Where the main window opens and how small it may get, in the screen's logical pixels.
struct WindowFit
{
    QPoint position; ///< top-left corner of the frame (QWidget::move)
    QSize size;      ///< the client area (QWidget::resize)
    QSize minimum;   ///< the client area's smallest size
};

/// Fits a window into a screen's available area (its geometry less panels and docks, at the
/// current scale): the frame (title bar and borders, `frame`) around a client area of the
/// preferred size, shrunk where the screen is smaller, and never below the minimum unless the
/// screen itself is smaller than that, in which case the minimum gives way too: a window larger
/// than its screen hides its status bar below the screen's edge. The frame is centred on the
/// available area and lies inside it.
WindowFit fitWindow(const QRect& available, const QSize& preferred, const QSize& minimum,
                    const QMargins& frame);

} // namespace kq
