// The diff helper: runs of differing bytes (across the blocks it compares at once), their count,
// the blank-check form against one value, and the moves to the next and previous difference.

#include "buffer/ByteDiff.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

namespace kq {
namespace {

struct DiffCase
{
    const char* name;
    std::uint64_t length;
    std::vector<std::uint64_t> changed; ///< positions where b differs from a
    std::vector<ByteRange> ranges;
};

void PrintTo(const DiffCase& c, std::ostream* os)
{
    *os << c.name;
}

class ByteDiffCases : public ::testing::TestWithParam<DiffCase>
{
};

TEST_P(ByteDiffCases, FindsTheRunsAndCountsTheBytes)
{
    const DiffCase& c = GetParam();
    std::vector<std::uint8_t> a(c.length);
    for (std::uint64_t i = 0; i < c.length; ++i)
        a[i] = std::uint8_t(i * 7);
    std::vector<std::uint8_t> b = a;
    for (std::uint64_t at : c.changed)
        b[at] ^= 0x5A;

    const ByteDiff diff = ByteDiff::compare(a.data(), b.data(), c.length);
    EXPECT_EQ(diff.ranges(), c.ranges);
    EXPECT_EQ(diff.differingBytes(), c.changed.size());
    EXPECT_EQ(diff.isEmpty(), c.changed.empty());
    for (std::uint64_t i = 0; i < c.length; ++i) {
        const bool changed = std::find(c.changed.begin(), c.changed.end(), i) != c.changed.end();
        ASSERT_EQ(diff.contains(i), changed) << "byte " << i;
    }

    // The same positions made non-blank in an erased image.
    std::vector<std::uint8_t> erased(c.length, 0xFF);
    for (std::uint64_t at : c.changed)
        erased[at] = 0x00;
    EXPECT_EQ(ByteDiff::compareWith(erased.data(), 0xFF, c.length).ranges(), c.ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Diff, ByteDiffCases,
    ::testing::Values(DiffCase{"Empty", 0, {}, {}}, DiffCase{"Equal", 1000, {}, {}},
                      DiffCase{"FirstByte", 1000, {0}, {{0, 1}}},
                      DiffCase{"LastByte", 1000, {999}, {{999, 1}}},
                      DiffCase{"BothEnds", 1000, {0, 999}, {{0, 1}, {999, 1}}},
                      // A run that spans the boundary of two compared blocks stays one run.
                      DiffCase{"AcrossABlockBoundary", 1000, {254, 255, 256, 257}, {{254, 4}}},
                      DiffCase{"RunEndsAtABlockEnd", 512, {510, 511}, {{510, 2}}},
                      DiffCase{"AdjacentRunsApart", 600, {10, 12, 300}, {{10, 1}, {12, 1}, {300, 1}}},
                      DiffCase{"ShortLastBlock", 300, {299}, {{299, 1}}}),
    test::CaseName());

TEST(ByteDiff, NextAndPreviousGoFromRunToRunAndWrapOnlyWhenAsked)
{
    std::vector<std::uint8_t> a(100, 0), b(100, 0);
    for (int at : {10, 11, 12, 50, 90})
        b[std::size_t(at)] = 1;
    const ByteDiff diff = ByteDiff::compare(a.data(), b.data(), 100);
    ASSERT_EQ(diff.ranges().size(), 3u);
    EXPECT_EQ(diff.first(), 10u);

    struct Move
    {
        std::uint64_t from;
        bool forward;
        bool wrap;
        std::optional<std::uint64_t> to;
    };
    const Move moves[] = {
        {0, true, false, 10},
        {10, true, false, 50}, // from inside a run: the next run
        {11, true, false, 50},
        {50, true, false, 90},
        {90, true, false, std::nullopt},
        {90, true, true, 10},
        {99, false, false, 90},
        {90, false, false, 50},
        {12, false, false, 10}, // from inside a run: its own start
        {10, false, false, std::nullopt},
        {10, false, true, 90},
    };
    for (const Move& m : moves) {
        const auto got = m.forward ? diff.next(m.from, m.wrap) : diff.previous(m.from, m.wrap);
        EXPECT_EQ(got, m.to) << (m.forward ? "next" : "previous") << " from " << m.from
                             << (m.wrap ? " wrapping" : "");
    }
    EXPECT_EQ(ByteDiff().next(0, true), std::nullopt);
    EXPECT_EQ(ByteDiff().first(), std::nullopt);
}

} // namespace
} // namespace kq
