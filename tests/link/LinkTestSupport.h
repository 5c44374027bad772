#pragma once

#include "link/Clock.h"
#include "link/StatusSink.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace kq::test {

/// A clock the test moves by hand.
class FakeClock final : public Clock
{
public:
    std::uint64_t nowMs() const override { return now; }
    std::uint64_t now = 1'000'000;
};

/// Records what the protocols report, in order: "text:1:Erasing..:redraw:replace", "progress:5",
/// "show:1".
class RecordingSink final : public StatusSink
{
public:
    void showText(int pane, const QString& text, bool redraw, bool replaceProgress) override
    {
        events << QStringLiteral("text:%1:%2:%3:%4").arg(pane).arg(text).arg(int(redraw)).arg(int(replaceProgress));
    }
    void showProgress(bool visible) override { events << QStringLiteral("show:%1").arg(int(visible)); }
    void setProgress(int percent) override
    {
        events << QStringLiteral("progress:%1").arg(percent);
        positions.push_back(percent);
    }

    /// Positions between the announcement's 0 and the finish's 0.
    std::vector<int> middlePositions() const
    {
        if (positions.size() < 2)
            return {};
        return std::vector<int>(positions.begin() + 1, positions.end() - 1);
    }

    QStringList events;
    std::vector<int> positions;
};

} // namespace kq::test
