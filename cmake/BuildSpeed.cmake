# The first build's speed: precompiled headers for the libraries of the two programs. Nearly every
# source includes the same Qt and standard headers, which otherwise are parsed once per source.
# Measured on one editor dialog (buffer/ui/CFindDlg.cpp, GCC 12, RelWithDebInfo): 5.0 s of
# processor time without, 2.2 s with; each library's header costs about 11 s once. Debug with
# AddressSanitizer (preset asan), every fifth of the libraries' 150 sources: 138.5 s without,
# 91.6 s with (-34 %), the six headers 64.9 s once: about 3 minutes of processor time less per
# whole build. The builds CI makes turn it on (the presets, scripts/test.sh).
option(KQ_PRECOMPILE_HEADERS "Precompile the common Qt and standard headers of the program libraries" OFF)

# ccache caches a source built with a precompiled header only when it may ignore the macros and
# time stamps it cannot see through the header; without this every such source is a miss.
if(KQ_PRECOMPILE_HEADERS AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache$")
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

set(KQ_PCH_CORE
    <QByteArray> <QDir> <QFile> <QFileInfo> <QLoggingCategory> <QObject> <QString> <QStringList>
    <algorithm> <array> <cstdint> <cstring> <functional> <memory> <optional> <vector>)
set(KQ_PCH_WIDGETS
    <QDialog> <QDialogButtonBox> <QFormLayout> <QHBoxLayout> <QLabel> <QLineEdit> <QPushButton>
    <QVBoxLayout> <QWidget>)

# kq_precompile_headers(): called once every program library exists.
function(kq_precompile_headers)
    if(NOT KQ_PRECOMPILE_HEADERS)
        return()
    endif()
    foreach(target kqcore kqsession kqcli kqsim kqupdate)
        target_precompile_headers(${target} PRIVATE ${KQ_PCH_CORE})
    endforeach()
    target_precompile_headers(kqui PRIVATE ${KQ_PCH_CORE} ${KQ_PCH_WIDGETS})
endfunction()
