/*
 * Decides from an EditorState snapshot whether each Edit-menu command is enabled, and lists the
 * commands that have such a rule so a caller can walk them.
 */
#include "app/ui/EditCommandRules.h"

#include "app/ui/CommandIds.h"

namespace kq {
namespace {

// Holds exactly the ids the switch below has a case for; a command added to one needs adding to
// the other.
constexpr int kRuled[] = {cmd::Undo,         cmd::Redo,           cmd::Cut,
                          cmd::Copy,         cmd::Paste,          cmd::SelectAll,
                          cmd::SelectRange,  cmd::Find,           cmd::FindNext,
                          cmd::FindPrevious, cmd::Replace,        cmd::Goto,
                          cmd::Fill,         cmd::Swap,           cmd::Checksums,
                          cmd::Export,       cmd::NextDifference, cmd::PreviousDifference};

} // namespace

bool editCommandEnabled(int id, const EditorState& s)
{
    // Commands that change bytes need a buffer that no operation is writing into.
    const bool edit = s.hasBuffer && s.editable;
    switch (id) {
    case cmd::Undo:
        return edit && s.canUndo;
    case cmd::Redo:
        return edit && s.canRedo;
    case cmd::Cut:
        return false;
    case cmd::Copy:
        // Copy only reads, so it stays on while an operation is writing into the buffer.
        return s.hasBuffer && s.hasSelection;
    case cmd::Paste:
        return edit && s.clipboardHasData;
    case cmd::Replace:
    case cmd::Fill:
    case cmd::Swap:
        return edit;
    case cmd::SelectAll:
    case cmd::SelectRange:
    case cmd::Find:
    case cmd::FindNext:
    case cmd::FindPrevious:
    case cmd::Goto:
    case cmd::Checksums:
    case cmd::Export:
        return s.hasBuffer;
    case cmd::NextDifference:
    case cmd::PreviousDifference:
        return s.hasBuffer && s.differencesMarked;
    default:
        return true;
    }
}

std::span<const int> editCommands()
{
    return kRuled;
}

} // namespace kq
