#include "buffer/DataBuffer.h"

#include "buffer/BufferChecksum.h"

#include <cstring>
#include <new>
#include <utility>

namespace kq {

void DataBuffer::resetBuffer(std::uint32_t length)
{
    // Allocated before anything changes: without memory the old buffer stays installed.
    // Every byte is 0xFF: the sum is known without writing a byte.
    Storage fresh{allocateLargeBytes(length), length, true, std::uint32_t(std::uint64_t(length) * 0xFF),
                  true};
    if (!fresh.bytes)
        throw std::bad_alloc();
    QMutexLocker lock(&m_mutex);
    if (m_accessCount > 0)
        m_abandoned.push_back(std::move(m_storage));
    m_storage = std::move(fresh);
}

std::uint32_t DataBuffer::bufferSize() const
{
    QMutexLocker lock(&m_mutex);
    return m_storage.size;
}

void DataBuffer::fillPending() const
{
    if (!m_storage.unfilled)
        return;
    std::memset(m_storage.bytes.get(), 0xFF, m_storage.size);
    m_storage.unfilled = false;
}

std::uint8_t* DataBuffer::accessBytes()
{
    QMutexLocker lock(&m_mutex);
    fillPending();
    ++m_accessCount;
    m_storage.sumKnown = false;
    return m_storage.bytes.get();
}

std::uint8_t* DataBuffer::accessBytes(std::uint32_t* size)
{
    QMutexLocker lock(&m_mutex);
    fillPending();
    ++m_accessCount;
    m_storage.sumKnown = false;
    *size = m_storage.size;
    return m_storage.bytes.get();
}

std::uint8_t* DataBuffer::accessForOverwrite(std::uint32_t* size, bool* unfilled)
{
    QMutexLocker lock(&m_mutex);
    ++m_accessCount;
    m_storage.sumKnown = false;
    *size = m_storage.size;
    // The duty to fill passes to the caller.
    *unfilled = std::exchange(m_storage.unfilled, false);
    return m_storage.bytes.get();
}

void DataBuffer::releaseBytes()
{
    QMutexLocker lock(&m_mutex);
    if (m_accessCount > 0 && --m_accessCount == 0)
        m_abandoned.clear();
}

int DataBuffer::accessCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_accessCount;
}

const std::uint8_t* DataBuffer::constData() const
{
    QMutexLocker lock(&m_mutex);
    fillPending();
    return m_storage.bytes.get();
}

std::uint32_t DataBuffer::checksum() const
{
    QMutexLocker lock(&m_mutex);
    if (m_storage.sumKnown)
        return m_storage.sum;
    fillPending();
    const std::uint32_t sum = bufferChecksum(m_storage.bytes.get(), m_storage.size);
    // While an access is outstanding its holder may still be writing: the sum is only a glance.
    if (m_accessCount == 0) {
        m_storage.sum = sum;
        m_storage.sumKnown = true;
    }
    return sum;
}

void DataBuffer::edit(std::uint32_t offset, std::uint32_t length,
                      const std::function<void(std::uint8_t* first)>& change,
                      std::optional<std::uint32_t> newRangeSum)
{
    std::uint8_t* first = nullptr;
    const std::uint8_t* storage = nullptr;
    bool keepSum = false;
    {
        QMutexLocker lock(&m_mutex);
        Q_ASSERT(offset <= m_storage.size && length <= m_storage.size - offset);
        fillPending();
        // Counted like any access, so that a buffer replaced meanwhile stays alive, but the sum is
        // kept: this edit accounts for its own bytes.
        ++m_accessCount;
        keepSum = m_storage.sumKnown && m_accessCount == 1;
        storage = m_storage.bytes.get();
        first = m_storage.bytes.get() + offset;
    }
    const std::uint32_t before = keepSum ? bufferChecksum(first, length) : 0;
    change(first);
    if (keepSum && !newRangeSum)
        newRangeSum = bufferChecksum(first, length);
    QMutexLocker lock(&m_mutex);
    // Another access taken meanwhile has forgotten the sum already, and a new buffer has its own.
    if (keepSum && m_storage.sumKnown && m_storage.bytes.get() == storage)
        m_storage.sum += *newRangeSum - before;
    if (m_accessCount > 0 && --m_accessCount == 0)
        m_abandoned.clear();
}

} // namespace kq
