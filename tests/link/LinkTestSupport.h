#pragma once

#include "app/StatusText.h"
#include "link/Clock.h"
#include "link/Progress.h"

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
    void sleepFor(std::uint64_t ms) const override { now += ms; }
    mutable std::uint64_t now = 1'000'000;
};

/// Records what the protocols report, in the order and the words a status bar would show them:
/// a stage's start as "text:1:Erasing..:1:1", "progress:0", "show:1"; each position as
/// "progress:5"; the end (Idle) as "progress:0", "show:0". The firmware's read-back, which keeps
/// the bar of its write, only changes the words: "text:1:Verifying..:1:0".
class RecordingSink final : public ProgressSink
{
public:
    void report(ProgressStage stage, std::uint64_t done, std::uint64_t total) override
    {
        reports.push_back({stage, done, total});
        if (stage == ProgressStage::Idle) {
            add(0);
            events << QStringLiteral("show:0");
            m_stage = stage;
            return;
        }
        if (stage != m_stage) {
            const bool sameBar = stage == ProgressStage::FirmwareVerify;
            events << QStringLiteral("text:1:%1:1:%2").arg(stageText(stage, nullptr)).arg(sameBar ? 0 : 1);
            m_stage = stage;
            if (!sameBar) {
                add(0);
                events << QStringLiteral("show:1");
            }
            if (done == 0)
                return;
        }
        add(progressPercent(stage, done, total));
    }

    /// Positions between the announcement's 0 and the finish's 0.
    std::vector<int> middlePositions() const
    {
        if (positions.size() < 2)
            return {};
        return std::vector<int>(positions.begin() + 1, positions.end() - 1);
    }

    struct Report
    {
        ProgressStage stage;
        std::uint64_t done;
        std::uint64_t total;
    };
    QStringList events;
    std::vector<int> positions;
    std::vector<Report> reports;

private:
    void add(int percent)
    {
        events << QStringLiteral("progress:%1").arg(percent);
        positions.push_back(percent);
    }
    ProgressStage m_stage = ProgressStage::Idle;
};

} // namespace kq::test
