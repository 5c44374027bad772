#pragma once

namespace kq::cmd {

/// Command numbers of the main menu (129) and the toolbar (130); the language files key their
/// texts by these numbers.
enum Command : int
{
    // menu 129
    Open = 57601,
    Save = 57603,
    Exit = 32811,
    Fill = 32810,
    Swap = 32797,
    Goto = 32819,
    // the rest of the Edit menu; Cut, Copy, Paste and Select All share their numbers with the
    // editor's context menu (132)
    Undo = 57643,
    Redo = 57644,
    Cut = 57635,
    Copy = 57634,
    Paste = 57637,
    SelectAll = 57642,
    Find = 57636,
    FindNext = 32830,
    FindPrevious = 32831,
    Replace = 57641,
    SelectRange = 32832,
    Export = 32833,
    /// Shows or hides the value inspector beside the editor (Setting menu, checkable).
    ValueInspector = 32834,
    Auto = 32804,
    Erase = 32805,
    Write = 32806,
    Read = 32807,
    Verify = 32808,
    SelfCheck = 32818,
    // blank check, compares and the moves between the differences they mark
    BlankCheck = 32822,
    CompareWithFile = 32823,
    CompareWithChip = 32824,
    NextDifference = 32825,
    PreviousDifference = 32826,
    Option = 32800,
    /// The editor's display options, until the Options dialog hosts them.
    EditOptions = 32821,
    /// Sum, CRC-32 and SHA-256 of the buffer or the selection (Edit menu).
    Checksums = 32827,
    Contents = 32813,
    UpdateFirmware = 32772,
    CheckForUpdates = 32802,
    About = 32773,
    // toolbar 130
    ToolOpen = 32774,
    ToolSave = 32775,
    ToolFill = 32776,
    ToolSwap = 32777,
    ToolAuto = 32783,
    ToolErase = 32784,
    ToolWrite = 32785,
    ToolRead = 32786,
    ToolVerify = 32787,
    ToolAbout = 32788,
    ToolDevice = 32793,
    ToolPinout = 32803,
    /// Stops the running operation.
    ToolStop = 32820,
    // File menu: production projects (*.kqproj)
    NewProject = 32840,
    OpenProject = 32841,
    SaveProject = 32842,
    SaveProjectAs = 32843,
    // Operation menu: production mode on the open project, and the operation log
    Production = 32844,
    OperationLog = 32845,
    // File menu: the recently used projects, 32850 + position
    RecentProjectFirst = 32850,
    RecentProjectLast = 32857,
    // File menu: the recently used files, 57616 + position
    RecentFileFirst = 57616,
    RecentFileLast = 57631,
    // Language menu: 60000 + position
    LanguageFirst = 60000,
    LanguageLast = 60999,
};

} // namespace kq::cmd
