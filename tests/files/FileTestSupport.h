#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kq::test {

using Bytes = std::vector<std::uint8_t>;

inline bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline Bytes toBytes(const QByteArray& a)
{
    return Bytes(a.begin(), a.end());
}

inline QByteArray toByteArray(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

/// Bytes that differ from their neighbours and from 0xFF at most places, so misplaced copies show.
inline Bytes pattern(std::size_t n, unsigned seed = 1)
{
    Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = std::uint8_t(x >> 16);
    }
    return b;
}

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
