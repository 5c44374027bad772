#pragma once

#include <functional>

namespace kq::test {

/// Runs the event loop until done() holds or timeoutMs of real time pass; returns done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

} // namespace kq::test
