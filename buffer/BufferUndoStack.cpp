#include "buffer/BufferUndoStack.h"

#include "buffer/BufferModel.h"

#include <cstring>
#include <new>

namespace kq {

BufferUndoStack::BufferUndoStack(BufferModel& model, QObject* parent) : QObject(parent), m_model(model)
{
    connect(&m_model, &BufferModel::reset, this, &BufferUndoStack::clear);
    connect(&m_model, &BufferModel::changed, this, [this] {
        if (!m_applying)
            clear();
    });
}

void BufferUndoStack::setMemoryBound(std::uint64_t bytes)
{
    m_bound = bytes;
    trim();
}

void BufferUndoStack::clear()
{
    if (m_edits.empty())
        return;
    m_edits.clear();
    m_done = 0;
    m_used = 0;
    emit stateChanged();
}

void BufferUndoStack::trim()
{
    while (m_used > m_bound && !m_edits.empty()) {
        m_used -= std::uint64_t(m_edits.front().other.size());
        m_edits.pop_front();
        if (m_done > 0)
            --m_done;
    }
}

BufferError BufferUndoStack::record(std::uint64_t offset, std::uint64_t length, bool isSwap,
                                    const std::function<BufferError()>& edit)
{
    Edit entry{offset, {}, isSwap, isSwap ? length : 0};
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
        if (e != BufferError::None)
            return edit(); // no memory for the history: the edit still happens, the history goes
    }
    m_applying = true;
    const BufferError e = edit();
    m_applying = false;
    if (e != BufferError::None)
        return e;
    // The redo side is gone once a new edit is made.
    while (m_edits.size() > m_done) {
        m_used -= std::uint64_t(m_edits.back().other.size());
        m_edits.pop_back();
    }
    if (!keep) {
        m_edits.clear();
        m_done = 0;
        m_used = 0;
    } else if (length > 0) {
        m_used += std::uint64_t(entry.other.size());
        m_edits.push_back(std::move(entry));
        m_done = m_edits.size();
        trim();
    }
    emit stateChanged();
    return BufferError::None;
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
    return record(offset, length, true, [&] { return m_model.swap(offset, length, 2); });
}

BufferError BufferUndoStack::exchange(Edit& edit)
{
    m_applying = true;
    BufferError e;
    if (edit.swap) {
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
    if (offset)
        *offset = 0;
    if (length)
        *length = 0;
    if (!canUndo())
        return BufferError::None;
    Edit& edit = m_edits[m_done - 1];
    if (const BufferError e = exchange(edit); e != BufferError::None)
        return e;
    --m_done;
    if (offset)
        *offset = edit.offset;
    if (length)
        *length = edit.swap ? edit.swapLength : std::uint64_t(edit.other.size());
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
    Edit& edit = m_edits[m_done];
    if (const BufferError e = exchange(edit); e != BufferError::None)
        return e;
    ++m_done;
    if (offset)
        *offset = edit.offset;
    if (length)
        *length = edit.swap ? edit.swapLength : std::uint64_t(edit.other.size());
    emit stateChanged();
    return BufferError::None;
}

} // namespace kq
