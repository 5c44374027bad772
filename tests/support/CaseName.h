#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kq::test {

/// Names a parameterised case after the name field of its parameter:
/// INSTANTIATE_TEST_SUITE_P(Cases, Suite, values, test::CaseName()).
struct CaseName
{
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& c) const
    {
        return std::string(c.param.name);
    }
};

} // namespace kq::test
