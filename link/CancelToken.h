#pragma once

#include <atomic>

namespace kq {

/// A request to stop, set by the owner and checked by the protocols between blocks, between busy
/// polls and between the steps of a sequence. Setting it never interrupts a transfer in flight:
/// the longest a check can be late is one block or one poll.
class CancelToken
{
public:
    void request() { m_requested.store(true, std::memory_order_relaxed); }
    void reset() { m_requested.store(false, std::memory_order_relaxed); }
    bool isRequested() const { return m_requested.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_requested{false};
};

} // namespace kq
