#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace kq {

class BufferModel;
enum class BufferError;

/// Undo and redo of the editor's own edits of a BufferModel.
///
/// Each edit keeps one copy of the bytes it replaced; undoing exchanges that copy with the bytes
/// now in the buffer, so the same copy serves the redo and no edit is held twice. The copies
/// together stay within a memory bound: the oldest edits are forgotten first, and an edit larger
/// than the bound empties the history (it cannot be undone, and the edits before it could no
/// longer be undone in order). A new buffer, or any change that does not come through this stack
/// (a chip read, a file load), empties the history too, because the kept bytes would no longer
/// fit what the buffer holds.
class BufferUndoStack : public QObject
{
    Q_OBJECT

public:
    static constexpr std::uint64_t kDefaultMemoryBound = 256ull << 20;

    explicit BufferUndoStack(BufferModel& model, QObject* parent = nullptr);

    void setMemoryBound(std::uint64_t bytes);
    std::uint64_t memoryBound() const { return m_bound; }
    /// Bytes the history keeps now.
    std::uint64_t memoryUsed() const { return m_used; }

    /// Edits through the stack; each records itself when the model accepts it.
    BufferError write(std::uint64_t offset, const QByteArray& bytes);
    BufferError fill(std::uint64_t offset, std::uint64_t length, std::uint8_t value);
    /// Exchanges the two bytes of every pair in the range (the pair of a final odd byte is none).
    BufferError swap(std::uint64_t offset, std::uint64_t length);
    /// Any other edit of the range as one step: change receives the range's first byte and may
    /// change only the range (see BufferModel::modify).
    BufferError modify(std::uint64_t offset, std::uint64_t length,
                       const std::function<void(std::uint8_t* first)>& change);
    /// Writes bytes at each of offsets (ascending, the ranges not overlapping) as ONE edit: one
    /// undo step, one changed signal over the span from the first range to the end of the last.
    /// Only the replaced bytes are kept, so many small ranges over a large buffer cost little.
    BufferError writeAt(const std::vector<std::uint64_t>& offsets, const QByteArray& bytes);

    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_edits.size(); }
    int undoCount() const { return int(m_done); }
    int redoCount() const { return int(m_edits.size() - m_done); }
    /// Takes back the last edit; returns the range it changed (length 0 when there was none).
    BufferError undo(std::uint64_t* offset = nullptr, std::uint64_t* length = nullptr);
    BufferError redo(std::uint64_t* offset = nullptr, std::uint64_t* length = nullptr);
    void clear();

signals:
    void stateChanged();

private:
    struct Edit
    {
        std::uint64_t offset;
        /// The bytes the other state of the range holds (before the edit while it is done).
        QByteArray other;
        /// A swap is its own inverse and keeps no bytes.
        bool swap = false;
        std::uint64_t swapLength = 0;
        /// An edit of several ranges: their offsets; other holds their bytes one after another,
        /// each pieceLength long. Empty for an edit of one range.
        std::vector<std::uint64_t> pieces;
        std::uint64_t pieceLength = 0;
    };

    /// Bytes an edit holds in the history.
    static std::uint64_t cost(const Edit& edit);
    /// The range an edit changed, for the caret after undo and redo.
    static void span(const Edit& edit, std::uint64_t* offset, std::uint64_t* length);

    BufferError record(std::uint64_t offset, std::uint64_t length, bool isSwap,
                       const std::function<BufferError()>& edit);
    BufferError exchange(Edit& edit);
    void dropRedo();
    /// After a successful edit: drops the redo side, then keeps entry (when keep and the edit
    /// changed bytes) or, without keep, forgets the whole history.
    void settle(Edit&& entry, bool keep, bool changedBytes);
    void trim();

    BufferModel& m_model;
    std::deque<Edit> m_edits;
    std::size_t m_done = 0;
    std::uint64_t m_bound = kDefaultMemoryBound;
    std::uint64_t m_used = 0;
    bool m_applying = false;
};

} // namespace kq
