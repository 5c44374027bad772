#pragma once

#include <span>

namespace kq {

/// What the Edit menu's enabling depends on: the editor, its buffer, the clipboard and a compare.
struct EditorState
{
    bool hasBuffer = false; ///< a chip is selected and the buffer holds bytes
    bool editable = false;  ///< no operation is writing into the buffer
    bool hasSelection = false;
    bool canUndo = false;
    bool canRedo = false;
    bool clipboardHasData = false; ///< bytes or text that Paste could take
    bool differencesMarked = false;
};

/// Whether the Edit menu's command id is on in state; true for numbers that are not Edit commands
/// with a rule of their own. Cut is always off: the buffer's length is fixed.
bool editCommandEnabled(int id, const EditorState& state);

/// The commands editCommandEnabled has a rule for.
std::span<const int> editCommands();

} // namespace kq
