#pragma once

#include <QMetaType>

#include <algorithm>

#include <cstdint>

namespace kq {

/// What a long step is doing. The front end chooses the words (a status text, a terminal line).
enum class ProgressStage
{
    Idle,  ///< nothing runs: the progress display goes away
    Erase, ///< done counts elapsed milliseconds; total is 0 (the chip does not say)
    Write, ///< done and total count bytes
    Read,
    Verify,
    WaitForBootloader, ///< done and total count milliseconds of the wait
    FirmwareWrite,     ///< done and total count bytes of the firmware image
    FirmwareVerify,
    WaitForRestart, ///< done and total count milliseconds of the wait
    BlankCheck,     ///< done and total count bytes
    Compare,
};

/// Where protocols report progress: one call per block or poll, from the thread that runs the
/// protocol. A stage starts with done 0 and ends with a report of ProgressStage::Idle.
class ProgressSink
{
public:
    virtual ~ProgressSink() = default;
    virtual void report(ProgressStage stage, std::uint64_t done, std::uint64_t total) = 0;
};

/// The percentage of a report, 0 to 100; for an open-ended stage (total 0) a bar that fills in
/// ten seconds and starts over.
inline int progressPercent(ProgressStage stage, std::uint64_t done, std::uint64_t total)
{
    if (total == 0)
        return stage == ProgressStage::Erase ? int(done / 100 % 101) : 0;
    return int(std::min<std::uint64_t>(done, total) * 100 / total);
}

} // namespace kq

Q_DECLARE_METATYPE(kq::ProgressStage)
