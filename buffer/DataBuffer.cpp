#include "buffer/DataBuffer.h"

#include "buffer/BufferChecksum.h"

#include <cstring>
#include <new>
#include <utility>

namespace kq {

void DataBuffer::resetBuffer(std::uint32_t length)
{
    // Allocated before anything changes: without memory the old buffer stays installed.
    Storage fresh{allocateLargeBytes(length), length, true};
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
    return m_storage.bytes.get();
}

std::uint8_t* DataBuffer::accessBytes(std::uint32_t* size)
{
    QMutexLocker lock(&m_mutex);
    fillPending();
    ++m_accessCount;
    *size = m_storage.size;
    return m_storage.bytes.get();
}

std::uint8_t* DataBuffer::accessForOverwrite(std::uint32_t* size, bool* unfilled)
{
    QMutexLocker lock(&m_mutex);
    ++m_accessCount;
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
    fillPending();
    return bufferChecksum(m_storage.bytes.get(), m_storage.size);
}

} // namespace kq
