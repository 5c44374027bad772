#include "buffer/DataBuffer.h"

#include "buffer/BufferChecksum.h"

namespace kq {

void DataBuffer::resetBuffer(std::uint32_t length)
{
    // Allocated before anything changes: if this throws, the old buffer stays installed.
    auto fresh = std::make_unique<Storage>(length, std::uint8_t(0xFF));
    QMutexLocker lock(&m_mutex);
    if (m_accessCount > 0)
        m_abandoned.push_back(std::move(m_storage));
    m_storage = std::move(fresh);
}

std::uint32_t DataBuffer::bufferSize() const
{
    QMutexLocker lock(&m_mutex);
    return std::uint32_t(m_storage->size());
}

std::uint8_t* DataBuffer::accessBytes()
{
    QMutexLocker lock(&m_mutex);
    ++m_accessCount;
    return m_storage->data();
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
    return m_storage->data();
}

std::uint32_t DataBuffer::checksum() const
{
    QMutexLocker lock(&m_mutex);
    return bufferChecksum(m_storage->data(), m_storage->size());
}

} // namespace kq
