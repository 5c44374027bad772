#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace kq::fuzz {

/// Drops the library's log messages: printing one per rejected input would slow the fuzzer down
/// a hundredfold and bury its own report.
void quietLogging();

/// A folder for the files a fuzzer hands to file readers; made once per process.
QString scratchFolder();

/// Replaces the file at path by these bytes; stops the run when that fails.
void writeFile(const QString& path, const QByteArray& bytes);

/// Stops the run when an invariant does not hold, so that libFuzzer keeps the input as a crash.
void require(bool condition, const char* what);

/// True when text holds half of a surrogate pair without the other half: invalid UTF-16 that the
/// library promises never to hand out.
bool hasLoneSurrogate(const QString& text);

/// True for about one input in oneIn, always the same ones: a hash of the bytes picks them. Paths
/// through real files cost far more than the parse they feed; taking them for a share of the inputs
/// keeps them covered without making every input pay for them.
bool sampled(const std::uint8_t* data, std::size_t size, unsigned oneIn);

/// The fuzzer's bytes as a byte array, without a copy.
inline QByteArray rawBytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace kq::fuzz
