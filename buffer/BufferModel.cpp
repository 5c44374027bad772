/*
 * Implements BufferModel's checked access to its DataBuffer. Reads pass checkRange. Edits pass
 * checkEdit, which also refuses while busy. The bytes change inside DataBuffer::edit, and then
 * changed is emitted for exactly the range given. fill and swap hand their byte work to the two
 * local helpers. fill also gives edit the range's new byte sum, so the filled bytes need not be
 * summed. A bad_alloc from resetBuffer or from the array read is caught and reported as NoMemory.
 */
#include "buffer/BufferModel.h"

#include "buffer/BufferChecksum.h"

#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

Q_LOGGING_CATEGORY(lcBufferModel, "kq.buffer")

namespace kq {
namespace {

// Fill copies from a block at the start of the range once it has grown to this size: the block
// stays in the cache, where doubling all the way would read back tens of megabytes.
constexpr std::size_t kFillBlock = 32 * 1024;

// Writes the pattern repeatedly from p, starting at the pattern's first byte. A one-byte pattern
// is a plain memset.
void fillPattern(std::uint8_t* p, std::size_t n, const std::uint8_t* pattern, std::size_t patternLength)
{
    if (patternLength == 1) {
        std::memset(p, pattern[0], n);
        return;
    }
    std::size_t filled = std::min(n, patternLength);
    std::memcpy(p, pattern, filled);
    // Every copy starts at p, so the block stays a whole number of patterns and the phase holds.
    while (filled < n && filled < kFillBlock) {
        // count never exceeds filled, so source and destination never overlap and memcpy is valid.
        // With a 4-byte pattern the prefix doubles 4, 8, … 32768, and 32768 is a whole number of
        // patterns.
        const std::size_t count = std::min(filled, n - filled);
        std::memcpy(p + filled, p, count);
        filled += count;
    }
    const std::size_t block = filled;
    while (filled < n) {
        // Copies of the 32 KiB block from p; the last copy may be partial.
        const std::size_t count = std::min(block, n - filled);
        std::memcpy(p + filled, p, count);
        filled += count;
    }
}

// Eight bytes at a time with masks, which the compiler keeps in registers; the same masks work
// on either host byte order because each unit is swapped within itself.
void swapUnits(std::uint8_t* p, std::size_t n, int unit)
{
    // kLowBytes picks the low byte of each 16-bit lane, and shifting by 8 swaps the two bytes of
    // every lane. For 4-byte units, the 16-bit halves are swapped first, then the bytes inside
    // each half: A B C D → C D A B → D C B A.
    constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    constexpr std::uint64_t kLowWords = 0x0000FFFF0000FFFFull;
    std::size_t i = 0;
    // Chunks are 8 bytes, a multiple of both unit sizes, so no unit straddles two chunks.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, 8);
        if (unit == 4)
            v = (v & kLowWords) << 16 | (v >> 16 & kLowWords);
        v = (v & kLowBytes) << 8 | (v >> 8 & kLowBytes);
        std::memcpy(p + i, &v, 8);
    }
    // Handles the tail one unit at a time. With n = 11 and unit 4, bytes 8 to 10 stay as they are.
    // With unit 2, bytes 8 and 9 are swapped and byte 10 stays.
    for (; i + std::size_t(unit) <= n; i += std::size_t(unit))
        std::reverse(p + i, p + i + unit);
}

} // namespace

const char* bufferErrorName(BufferError error)
{
    switch (error) {
    case BufferError::None:
        return "no error";
    case BufferError::Busy:
        return "busy";
    case BufferError::OutOfRange:
        return "out of range";
    case BufferError::NoMemory:
        return "not enough memory";
    case BufferError::BadArgument:
        return "bad argument";
    }
    // Reached only for a value outside the enumerators.
    return "unknown error";
}

BufferModel::BufferModel(QObject* parent) : QObject(parent) {}

quint64 BufferModel::size() const
{
    return m_buffer.bufferSize();
}

quint32 BufferModel::checksum() const
{
    return m_buffer.checksum();
}

BufferError BufferModel::checkRange(quint64 offset, quint64 length) const
{
    const quint64 size = m_buffer.bufferSize();
    // Written so that offset + length cannot wrap around.
    return offset <= size && length <= size - offset ? BufferError::None : BufferError::OutOfRange;
}

BufferError BufferModel::checkEdit(quint64 offset, quint64 length) const
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "BufferModel", "edits belong to the owner's thread");
    // Busy is reported before the range is checked, even for a bad range.
    if (m_busy)
        return BufferError::Busy;
    return checkRange(offset, length);
}

BufferError BufferModel::resetBuffer(quint64 size)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "BufferModel", "edits belong to the owner's thread");
    if (m_busy)
        return BufferError::Busy;
    // Bounded by kMaxSize, so the cast to 32 bits below loses nothing.
    if (size > kMaxSize)
        return BufferError::OutOfRange;
    try {
        m_buffer.resetBuffer(std::uint32_t(size));
    } catch (const std::bad_alloc&) {
        qCWarning(lcBufferModel) << "no memory for a buffer of" << size << "bytes; the old buffer is kept";
        return BufferError::NoMemory;
    }
    // Emitted only after the new buffer exists.
    emit reset(size);
    return BufferError::None;
}

BufferError BufferModel::read(quint64 offset, quint64 length, std::uint8_t* out) const
{
    if (const BufferError e = checkRange(offset, length); e != BufferError::None)
        return e;
    // A zero length skips the copy, so out may then be null.
    if (length > 0)
        std::memcpy(out, m_buffer.constData() + offset, std::size_t(length));
    return BufferError::None;
}

QByteArray BufferModel::read(quint64 offset, quint64 length, BufferError* error) const
{
    BufferError e = checkRange(offset, length);
    QByteArray bytes;
    if (e == BufferError::None) {
        try {
            // This allocation may throw bad_alloc. The range was already checked, so the inner
            // read cannot fail.
            bytes.resize(qsizetype(length));
            read(offset, length, reinterpret_cast<std::uint8_t*>(bytes.data()));
        } catch (const std::bad_alloc&) {
            bytes.clear();
            e = BufferError::NoMemory;
        }
    }
    if (error)
        *error = e;
    return bytes;
}

BufferError BufferModel::modify(quint64 offset, quint64 length,
                                const std::function<void(std::uint8_t* first)>& change)
{
    if (const BufferError e = checkEdit(offset, length); e != BufferError::None)
        return e;
    // An empty range neither edits nor emits changed.
    if (length == 0)
        return BufferError::None;
    // The casts are lossless: checkRange bounded the range by a size of at most kMaxSize.
    m_buffer.edit(std::uint32_t(offset), std::uint32_t(length), change);
    emit changed(offset, length);
    return BufferError::None;
}

BufferError BufferModel::write(quint64 offset, const std::uint8_t* data, quint64 length)
{
    return modify(offset, length,
                  [&](std::uint8_t* first) { std::memcpy(first, data, std::size_t(length)); });
}

BufferError BufferModel::write(quint64 offset, const QByteArray& data)
{
    return write(offset, reinterpret_cast<const std::uint8_t*>(data.constData()), quint64(data.size()));
}

BufferError BufferModel::fill(quint64 offset, quint64 length, const std::uint8_t* pattern, int patternLength)
{
    if (m_busy)
        return BufferError::Busy;
    // The busy test above comes first, so a busy model reports Busy before BadArgument.
    if (patternLength != 1 && patternLength != 2 && patternLength != 4)
        return BufferError::BadArgument;
    if (const BufferError e = checkEdit(offset, length); e != BufferError::None)
        return e;
    if (length == 0)
        return BufferError::None;
    // The range's new sum is known from the pattern, so the filled bytes are not read back.
    const std::uint64_t n = length / quint64(patternLength);
    const std::size_t rest = std::size_t(length % quint64(patternLength));
    // Pattern 12 34 with length 5 gives n = 2 and rest = 1. The sum is 2 × (0x12 + 0x34) + 0x12 =
    // 0x9E. The cast keeps the low 32 bits, as checksum does.
    const std::uint64_t newSum = n * byteSum(pattern, std::size_t(patternLength)) + byteSum(pattern, rest);
    m_buffer.edit(
        std::uint32_t(offset), std::uint32_t(length),
        [&](std::uint8_t* first) {
            fillPattern(first, std::size_t(length), pattern, std::size_t(patternLength));
        },
        std::uint32_t(newSum));
    emit changed(offset, length);
    return BufferError::None;
}

BufferError BufferModel::fill(quint64 offset, quint64 length, const QByteArray& pattern)
{
    return fill(offset, length, reinterpret_cast<const std::uint8_t*>(pattern.constData()),
                int(pattern.size()));
}

BufferError BufferModel::swap(quint64 offset, quint64 length, int unit)
{
    if (m_busy)
        return BufferError::Busy;
    if (unit != 2 && unit != 4)
        return BufferError::BadArgument;
    // Goes through modify, which supplies the range check and the changed signal.
    return modify(offset, length, [&](std::uint8_t* first) { swapUnits(first, std::size_t(length), unit); });
}

BufferError BufferModel::notifyChanged(quint64 offset, quint64 length)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "BufferModel", "signals belong to the owner's thread");
    // m_busy is not checked, so this works while the model is still marked busy.
    if (const BufferError e = checkRange(offset, length); e != BufferError::None)
        return e;
    if (length > 0)
        emit changed(offset, length);
    return BufferError::None;
}

void BufferModel::setBusy(bool busy)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "BufferModel", "signals belong to the owner's thread");
    // Emits only when the state really changes.
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged(busy);
}

} // namespace kq
