#pragma once

#include "buffer/LargeBytes.h"

#include <QMutex>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kq {

/// The in-memory image of the selected chip: a zero-based byte array whose length is set only by
/// resetBuffer (the chip's capacity, plus its OTP size while the OTP area is included).
///
/// Workers reach the bytes directly between accessBytes and releaseBytes; accesses nest and are
/// counted. A buffer replaced while an access is outstanding stays alive until the last access to
/// it is released, so a worker never writes into freed memory. The bytes themselves have no lock:
/// the owner keeps editing and operations apart (controls are disabled while a worker runs).
///
/// The buffer keeps the sum of its bytes so that checksum() need not read them: a new buffer
/// knows its sum, and the owner's edits through edit() adjust it from the old and new bytes of
/// their range. Direct access may change any byte, so an access forgets the sum, and the next
/// checksum() once no access is outstanding sums every byte again (once after a chip read or a
/// file load, never per edit).
class DataBuffer
{
public:
    DataBuffer() = default;
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    /// A new buffer of length bytes, every byte 0xFF, replacing the current one. The bytes are
    /// written only when first reached: a buffer a read or a file load overwrites whole is never
    /// filled at all (see accessForOverwrite).
    void resetBuffer(std::uint32_t length);
    std::uint32_t bufferSize() const;

    /// Direct access to all bufferSize() bytes until the matching releaseBytes.
    std::uint8_t* accessBytes();
    /// Direct access as above, with the size of exactly those bytes: taken under the same lock,
    /// so a resetBuffer on another thread can never pair one buffer's bytes with another's size.
    std::uint8_t* accessBytes(std::uint32_t* size);
    /// Direct access for a caller that overwrites the bytes. When *unfilled comes back true, the
    /// buffer was still as resetBuffer left it (every byte 0xFF) but those bytes were never written:
    /// the caller must then write every byte, or fill what it does not write with 0xFF, before it
    /// releases the access. Until then other readers may see bytes that were never written.
    std::uint8_t* accessForOverwrite(std::uint32_t* size, bool* unfilled);
    void releaseBytes();
    /// Outstanding accesses.
    int accessCount() const;

    /// Read-only view for the owner's thread (no access counted).
    const std::uint8_t* constData() const;

    /// Low 32 bits of the sum of all bytes. Costs nothing while the sum is known; after a direct
    /// access it sums the bytes again (and keeps the result once no access is outstanding).
    std::uint32_t checksum() const;

    /// The owner's edit of [offset, offset + length), which the caller has checked lies inside
    /// the buffer: change receives the range's first byte and may change only the range, and the
    /// sum follows from the range's bytes before and after (its cost is the range's, not the
    /// buffer's). When the caller knows the low 32 bits of the range's sum after the change, it
    /// passes them as newRangeSum and the range is not read again. change must not reach this
    /// buffer in any other way.
    void edit(std::uint32_t offset, std::uint32_t length,
              const std::function<void(std::uint8_t* first)>& change,
              std::optional<std::uint32_t> newRangeSum = std::nullopt);

private:
    struct Storage
    {
        LargeBytes bytes = allocateLargeBytes(0);
        std::uint32_t size = 0;
        /// Every byte is 0xFF, but not yet written (fresh memory costs nothing until touched).
        bool unfilled = false;
        /// Low 32 bits of the sum of the bytes, valid while sumKnown.
        std::uint32_t sum = 0;
        bool sumKnown = true;
    };

    /// Writes the 0xFF bytes of an unfilled storage; called with the lock held.
    void fillPending() const;

    mutable QMutex m_mutex;
    mutable Storage m_storage;
    std::vector<Storage> m_abandoned;
    int m_accessCount = 0;
};

/// Holds an access to a DataBuffer for one scope.
class BufferAccess
{
public:
    struct ForOverwrite
    {
    };

    explicit BufferAccess(DataBuffer& buffer) : m_buffer(buffer) { m_data = buffer.accessBytes(&m_size); }
    /// An access through DataBuffer::accessForOverwrite: when unfilled() is true, every byte must
    /// be written (or filled with 0xFF) before the access ends.
    BufferAccess(DataBuffer& buffer, ForOverwrite) : m_buffer(buffer)
    {
        m_data = buffer.accessForOverwrite(&m_size, &m_unfilled);
    }
    ~BufferAccess() { m_buffer.releaseBytes(); }
    BufferAccess(const BufferAccess&) = delete;
    BufferAccess& operator=(const BufferAccess&) = delete;

    std::uint8_t* data() const { return m_data; }
    std::uint32_t size() const { return m_size; }
    bool unfilled() const { return m_unfilled; }

private:
    DataBuffer& m_buffer;
    std::uint8_t* m_data = nullptr;
    std::uint32_t m_size = 0;
    bool m_unfilled = false;
};

} // namespace kq
