#include "buffer/DataBuffer.h"

#include "buffer/BufferChecksum.h"

#include <cstring>
#include <new>

namespace kq {

void DataBuffer::resetBuffer(std::uint32_t length)
{
    // Allocated before anything changes: without memory the old buffer stays installed.
    Storage fresh{allocateLargeBytes(length), length};
    if (!fresh.bytes)
        throw std::bad_alloc();
    std::memset(fresh.bytes.get(), 0xFF, length);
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

std::uint8_t* DataBuffer::accessBytes()
{
    QMutexLocker lock(&m_mutex);
    ++m_accessCount;
    return m_storage.bytes.get();
}

std::uint8_t* DataBuffer::accessBytes(std::uint32_t* size)
{
    QMutexLocker lock(&m_mutex);
    ++m_accessCount;
    *size = m_storage.size;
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
    return m_storage.bytes.get();
}

std::uint32_t DataBuffer::checksum() const
{
    QMutexLocker lock(&m_mutex);
    return bufferChecksum(m_storage.bytes.get(), m_storage.size);
}

} // namespace kq
