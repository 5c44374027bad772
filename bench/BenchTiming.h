#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace kq::bench {

/// Median wall time in seconds of rounds calls of f (the first call is a warm-up, not counted).
template <typename F> double medianSeconds(int rounds, F&& f)
{
    f();
    std::vector<double> times;
    times.reserve(std::size_t(rounds));
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    const std::size_t mid = times.size() / 2;
    return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

} // namespace kq::bench
