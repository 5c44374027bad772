/*
 * Keeps undo history for edits made through this stack on a BufferModel. record and writeAt save
 * the bytes an edit will overwrite in an Edit; for a swap only the range is saved, since swapping
 * again restores it. m_done counts the applied entries, which come first in the deque. undo and
 * redo exchange the saved bytes with the buffer in place, so afterwards the same Edit holds the
 * other state. m_used sums the entries' costs, and trim drops the oldest beyond m_bound. Any
 * reset, and any changed signal that arrives while m_applying is false, clears the history.
 */
#include "buffer/BufferUndoStack.h"

#include "buffer/BufferModel.h"

#include <cstring>
#include <new>

namespace kq {

BufferUndoStack::BufferUndoStack(BufferModel& model, QObject* parent) : QObject(parent), m_model(model)
{
    // A new buffer makes every saved range meaningless.
    connect(&m_model, &BufferModel::reset, this, &BufferUndoStack::clear);
    // The stack's own edits set m_applying, so their changed signals pass through. Any other
    // change, such as a worker's notifyChanged, clears the history.
    connect(&m_model, &BufferModel::changed, this, [this] {
        if (!m_applying)
            clear();
    });
}

void BufferUndoStack::setMemoryBound(std::uint64_t bytes)
{
    // Lowering the bound drops the oldest entries at once.
    m_bound = bytes;
    trim();
}

void BufferUndoStack::clear()
{
    // stateChanged is emitted only when there was history to clear.
    if (m_edits.empty())
        return;
    m_edits.clear();
    m_done = 0;
    m_used = 0;
    emit stateChanged();
}

std::uint64_t BufferUndoStack::cost(const Edit& edit)
{
    // Saved bytes plus 8 per piece offset. A swap entry costs 0. Four 3-byte pieces cost 12 + 4 ×
    // 8 = 44.
    return std::uint64_t(edit.other.size()) + std::uint64_t(edit.pieces.size()) * sizeof(std::uint64_t);
}

void BufferUndoStack::span(const Edit& edit, std::uint64_t* offset, std::uint64_t* length)
{
    // The region the entry touches. For pieces 100 and 200 of 4 bytes, it is offset 100 with
    // length 104.
    std::uint64_t first = edit.offset, n = std::uint64_t(edit.other.size());
    if (edit.swap) {
        n = edit.swapLength;
    } else if (!edit.pieces.empty()) {
        first = edit.pieces.front();
        n = edit.pieces.back() + edit.pieceLength - first;
    }
    if (offset)
        *offset = first;
    if (length)
        *length = n;
}

void BufferUndoStack::trim()
{
    // Drops from the front, the oldest entries. m_done shrinks only while applied entries are
    // being dropped.
    while (m_used > m_bound && !m_edits.empty()) {
        m_used -= cost(m_edits.front());
        m_edits.pop_front();
        if (m_done > 0)
            --m_done;
    }
}

void BufferUndoStack::dropRedo()
{
    // Drops the undone entries, which sit above m_done.
    while (m_edits.size() > m_done) {
        m_used -= cost(m_edits.back());
        m_edits.pop_back();
    }
}

BufferError BufferUndoStack::record(std::uint64_t offset, std::uint64_t length, bool isSwap,
                                    const std::function<BufferError()>& edit)
{
    Edit entry{offset, {}, isSwap, isSwap ? length : 0, {}, 0};
    // A non-swap edit whose saved bytes alone exceed the bound is not recorded. settle then clears
    // all history, since nothing older could be undone past it.
    const bool keep = isSwap || length <= m_bound;
    if (keep && !isSwap) {
        BufferError e;
        try {
            entry.other = m_model.read(offset, length, &e);
        } catch (const std::bad_alloc&) {
            e = BufferError::NoMemory;
        }
        if (e == BufferError::OutOfRange || e == BufferError::Busy)
            return e;
        // Here m_applying is still false, so the edit's own changed signal clears the history.
        if (e != BufferError::None)
            return edit(); // no memory for the history: the edit still happens, the history goes
    }
    // Set around the edit, so its changed signal does not clear the history.
    m_applying = true;
    const BufferError e = edit();
    m_applying = false;
    // A failed edit leaves the history as it was.
    if (e != BufferError::None)
        return e;
    // A zero-length edit pushes nothing but still drops the redo side.
    settle(std::move(entry), keep, length > 0);
    return BufferError::None;
}

void BufferUndoStack::settle(Edit&& entry, bool keep, bool changedBytes)
{
    // The redo side is gone once a new edit is made.
    dropRedo();
    // An edit too large to record leaves no history at all.
    if (!keep) {
        m_edits.clear();
        m_done = 0;
        m_used = 0;
    } else if (changedBytes) {
        m_used += cost(entry);
        m_edits.push_back(std::move(entry));
        // After dropRedo every entry is applied.
        m_done = m_edits.size();
        // The new entry's cost is never above m_bound, so trim drops older entries and stops
        // before reaching it.
        trim();
    }
    emit stateChanged();
}

BufferError BufferUndoStack::write(std::uint64_t offset, const QByteArray& bytes)
{
    return record(offset, std::uint64_t(bytes.size()), false, [&] { return m_model.write(offset, bytes); });
}

BufferError BufferUndoStack::fill(std::uint64_t offset, std::uint64_t length, std::uint8_t value)
{
    return record(offset, length, false, [&] { return m_model.fill(offset, length, &value, 1); });
}

BufferError BufferUndoStack::swap(std::uint64_t offset, std::uint64_t length)
{
    // Always 2-byte units. exchange repeats the same swap to undo or redo it.
    return record(offset, length, true, [&] { return m_model.swap(offset, length, 2); });
}

BufferError BufferUndoStack::modify(std::uint64_t offset, std::uint64_t length,
                                    const std::function<void(std::uint8_t* first)>& change)
{
    return record(offset, length, false, [&] { return m_model.modify(offset, length, change); });
}

BufferError BufferUndoStack::writeAt(const std::vector<std::uint64_t>& offsets, const QByteArray& bytes)
{
    // Nothing to do: no edit and no stateChanged.
    if (offsets.empty() || bytes.isEmpty())
        return BufferError::None;
    const auto n = std::uint64_t(bytes.size());
    const std::uint64_t size = m_model.size();
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // The same wrap-safe test as BufferModel::checkRange, applied to each piece.
        if (offsets[i] > size || n > size - offsets[i])
            return BufferError::OutOfRange;
        // With n = 4, offsets 0 and 4 pass, but 0 and 3 fail.
        if (i > 0 && offsets[i] < offsets[i - 1] + n)
            return BufferError::BadArgument; // out of order or overlapping
    }
    // Checked only after validation, so Busy is returned only for valid input.
    if (m_model.isBusy())
        return BufferError::Busy;

    Edit entry{offsets.front(), {}, false, 0, {}, n};
    const std::uint64_t keptBytes = n * std::uint64_t(offsets.size());
    // Equals cost() of the finished entry, so a kept entry fits the bound by itself.
    bool keep = keptBytes + offsets.size() * sizeof(std::uint64_t) <= m_bound;
    if (keep) {
        try {
            entry.other = QByteArray(qsizetype(keptBytes), Qt::Uninitialized);
            entry.pieces = offsets;
        } catch (const std::bad_alloc&) {
            keep = false; // no memory for the history: the edit still happens, the history goes
            entry.other.clear();
            entry.pieces.clear();
        }
    }
    const std::uint64_t first = offsets.front();
    // The span covers the gaps between pieces too, so changed reports one range from the first
    // piece to the end of the last.
    const std::uint64_t spanLength = offsets.back() + n - first;
    m_applying = true;
    // Each piece's old bytes go to slot i, n bytes long, of other before the piece is overwritten.
    const BufferError e = m_model.modify(first, spanLength, [&](std::uint8_t* base) {
        auto* kept = reinterpret_cast<std::uint8_t*>(entry.other.data());
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            std::uint8_t* at = base + (offsets[i] - first);
            if (keep)
                std::memcpy(kept + i * n, at, std::size_t(n));
            std::memcpy(at, bytes.constData(), std::size_t(n));
        }
    });
    m_applying = false;
    if (e != BufferError::None)
        return e;
    settle(std::move(entry), keep, true);
    return BufferError::None;
}

BufferError BufferUndoStack::exchange(Edit& edit)
{
    m_applying = true;
    BufferError e;
    // Pieces are exchanged with their slots through a 64-byte bounce buffer.
    if (!edit.pieces.empty()) {
        const std::uint64_t first = edit.pieces.front();
        const std::uint64_t n = edit.pieceLength;
        e = m_model.modify(first, edit.pieces.back() + n - first, [&](std::uint8_t* base) {
            auto* other = reinterpret_cast<std::uint8_t*>(edit.other.data());
            std::uint8_t block[64];
            for (std::size_t i = 0; i < edit.pieces.size(); ++i) {
                std::uint8_t* at = base + (edit.pieces[i] - first);
                std::uint8_t* kept = other + i * n;
                for (std::uint64_t done = 0; done < n;) {
                    const auto k = std::size_t(std::min<std::uint64_t>(sizeof block, n - done));
                    std::memcpy(block, at + done, k);
                    std::memcpy(at + done, kept + done, k);
                    std::memcpy(kept + done, block, k);
                    done += k;
                }
            }
        });
    } else if (edit.swap) {
        // Swapping a range twice restores it, so undo and redo make the same call.
        e = m_model.swap(edit.offset, edit.swapLength, 2);
    } else {
        e = m_model.modify(edit.offset, std::uint64_t(edit.other.size()), [&](std::uint8_t* first) {
            // Exchange in place in blocks, so no second copy of a large range is needed.
            auto* other = reinterpret_cast<std::uint8_t*>(edit.other.data());
            std::uint8_t block[4096];
            for (qsizetype done = 0; done < edit.other.size();) {
                const auto n = std::size_t(std::min<qsizetype>(sizeof block, edit.other.size() - done));
                std::memcpy(block, first + done, n);
                std::memcpy(first + done, other + done, n);
                std::memcpy(other + done, block, n);
                done += qsizetype(n);
            }
        });
    }
    m_applying = false;
    return e;
}

BufferError BufferUndoStack::undo(std::uint64_t* offset, std::uint64_t* length)
{
    // Zeroed, so a caller sees an empty range when nothing is undone.
    if (offset)
        *offset = 0;
    if (length)
        *length = 0;
    if (!canUndo())
        return BufferError::None;
    // The newest applied entry.
    Edit& edit = m_edits[m_done - 1];
    // A failed exchange, such as Busy, changes neither the bytes nor m_done.
    if (const BufferError e = exchange(edit); e != BufferError::None)
        return e;
    --m_done;
    // Gives the caller the region that changed.
    span(edit, offset, length);
    emit stateChanged();
    return BufferError::None;
}

BufferError BufferUndoStack::redo(std::uint64_t* offset, std::uint64_t* length)
{
    if (offset)
        *offset = 0;
    if (length)
        *length = 0;
    if (!canRedo())
        return BufferError::None;
    // The oldest undone entry.
    Edit& edit = m_edits[m_done];
    if (const BufferError e = exchange(edit); e != BufferError::None)
        return e;
    ++m_done;
    span(edit, offset, length);
    emit stateChanged();
    return BufferError::None;
}

} // namespace kq
