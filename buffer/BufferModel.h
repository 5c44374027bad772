#pragma once

#include "buffer/DataBuffer.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>

namespace kq {

/// Why a BufferModel call changed nothing.
enum class BufferError
{
    None,
    /// A worker holds the bytes (setBusy): edits wait until it is done.
    Busy,
    /// The range runs past the end of the buffer (or the size is beyond 32 bits).
    OutOfRange,
    /// No memory for a new buffer; the old one is kept.
    NoMemory,
    /// A fill pattern of other than 1, 2 or 4 bytes, or a swap unit of other than 2 or 4.
    BadArgument,
};

/// A short English name of the error, for logs and messages ("busy", "out of range", ...).
const char* bufferErrorName(BufferError error);

/// The bytes a hex editor shows and edits, over a DataBuffer this model owns.
///
/// Ranges are (offset, length) in bytes and are checked whole: a range that runs past the end is
/// OutOfRange and changes nothing, it is never clamped. A zero length at any offset up to size()
/// is valid and does nothing. No call throws; each returns a BufferError.
///
/// Editing (resetBuffer, write, fill, swap, modify) is for the owner's thread, where the model
/// lives, and every signal is emitted there. While a worker holds the bytes (a chip operation on
/// dataBuffer(), a file save) the owner marks the model busy: edits return Busy and change
/// nothing, reads still work. After a worker has changed the bytes the owner calls notifyChanged,
/// so views learn of it through the same changed signal as of their own edits.
///
///     BufferModel model;
///     model.resetBuffer(64 << 20);                           // reset(67108864)
///     const std::uint8_t word[] = {0x12, 0x34};
///     model.fill(0, model.size(), word, 2);                  // changed(0, 67108864)
///     model.swap(0, 16, 2);                                  // 34 12 34 12 ...
///     model.setBusy(true);                                   // engine.start(model.dataBuffer())
///     model.write(0, word, 2) == BufferError::Busy;
///     model.setBusy(false); model.notifyChanged(0, model.size());
class BufferModel : public QObject
{
    Q_OBJECT

public:
    /// Largest buffer the model can hold: DataBuffer sizes are 32-bit.
    static constexpr quint64 kMaxSize = 0xFFFFFFFFull;

    explicit BufferModel(QObject* parent = nullptr);

    /// The buffer itself, for workers that reach the bytes directly (BufferAccess).
    DataBuffer& dataBuffer() { return m_buffer; }
    const DataBuffer& dataBuffer() const { return m_buffer; }

    quint64 size() const;
    /// The low 32 bits of the sum of all bytes. The model's own edits keep the sum up to date
    /// from the bytes of their range, so this reads no bytes; after a worker's direct access it
    /// sums the buffer once again (see DataBuffer).
    quint32 checksum() const;

    /// A new buffer of size bytes, all 0xFF; emits reset. Without memory the old buffer is kept.
    BufferError resetBuffer(quint64 size);

    /// Copies length bytes from offset to out.
    BufferError read(quint64 offset, quint64 length, std::uint8_t* out) const;
    /// The bytes of the range, or an empty array with error set.
    QByteArray read(quint64 offset, quint64 length, BufferError* error = nullptr) const;

    /// Overwrites length bytes at offset with data.
    BufferError write(quint64 offset, const std::uint8_t* data, quint64 length);
    BufferError write(quint64 offset, const QByteArray& data);
    /// Fills the range with the pattern repeated from its first byte on (1, 2 or 4 bytes); a
    /// length that is no multiple of the pattern ends in the middle of it.
    BufferError fill(quint64 offset, quint64 length, const std::uint8_t* pattern, int patternLength);
    BufferError fill(quint64 offset, quint64 length, const QByteArray& pattern);
    /// Reverses the byte order of each whole unit (2 or 4 bytes) in the range, counted from
    /// offset; a partial unit at the end stays as it is.
    BufferError swap(quint64 offset, quint64 length, int unit);
    /// Any other edit: change receives the first byte of the range and may change only the
    /// range; changed is emitted once for it afterwards. change is not called on an error.
    BufferError modify(quint64 offset, quint64 length,
                       const std::function<void(std::uint8_t* first)>& change);

    /// Emits changed for bytes a worker has changed (for example after a chip read).
    BufferError notifyChanged(quint64 offset, quint64 length);

    /// Marks the bytes as held by a worker; emits busyChanged when the state changes.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

signals:
    /// Bytes in [offset, offset + length) may have new values.
    void changed(quint64 offset, quint64 length);
    /// The buffer was replaced by size bytes of 0xFF.
    void reset(quint64 size);
    void busyChanged(bool busy);

private:
    BufferError checkRange(quint64 offset, quint64 length) const;
    BufferError checkEdit(quint64 offset, quint64 length) const;

    DataBuffer m_buffer;
    bool m_busy = false;
};

} // namespace kq
