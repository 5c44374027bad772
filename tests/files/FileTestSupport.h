#pragma once

#include "support/TestData.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kq::test {

/// Names a parameterised case after the name field of its parameter.
struct CaseName
{
    template <class Case> std::string operator()(const testing::TestParamInfo<Case>& c) const
    {
        return std::string(c.param.name);
    }
};

/// One Intel HEX line with a correct checksum, written independently of the code under test.
inline std::string hexRecord(unsigned type, unsigned address, std::initializer_list<unsigned> data)
{
    static const char* kDigits = "0123456789ABCDEF";
    std::string line = ":";
    unsigned sum = 0;
    auto put = [&](unsigned byte) {
        line += kDigits[(byte >> 4) & 0xF];
        line += kDigits[byte & 0xF];
        sum += byte;
    };
    put(unsigned(data.size()));
    put((address >> 8) & 0xFF);
    put(address & 0xFF);
    put(type);
    for (unsigned d : data)
        put(d);
    line += kDigits[((0x100 - (sum & 0xFF)) >> 4) & 0xF];
    line += kDigits[(0x100 - (sum & 0xFF)) & 0xF];
    return line;
}

} // namespace kq::test
