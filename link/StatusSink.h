#pragma once

#include <QString>

namespace kq {

/// Where protocols and workers report what the user sees while an operation runs: the text of a
/// status pane, the progress bar's visibility and position. Calls come from the worker's thread;
/// an implementation that forwards them to a window must deliver each one before returning
/// (a blocking queued connection), so that the order is kept.
class StatusSink
{
public:
    virtual ~StatusSink() = default;
    /// Shows text in a status pane (1 is the operation pane). replaceProgress asks to lay the
    /// progress bar out again beside the new text.
    virtual void showText(int pane, const QString& text, bool redraw, bool replaceProgress) = 0;
    virtual void showProgress(bool visible) = 0;
    /// Position 0 to 100.
    virtual void setProgress(int percent) = 0;
};

/// A sink that drops everything.
class NullStatusSink final : public StatusSink
{
public:
    void showText(int, const QString&, bool, bool) override {}
    void showProgress(bool) override {}
    void setProgress(int) override {}
};

} // namespace kq
