# The portable package: one zip holding the program, exactly what it loads, and ffmpeg.exe and
# ffprobe.exe beside it, no installer. Unzipped anywhere, it runs as it is; an ffmpeg on PATH
# still comes first (README.txt says how to get a newer one). `cmake --build <dir> --target
# package` writes
#   <dir>/simple-slicer-<version>-win64.zip

function(slicer_imported_location out target)
    foreach(property IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_RELWITHDEBINFO IMPORTED_LOCATION)
        get_target_property(location ${target} ${property})
        if(location)
            set(${out} "${location}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "No file for ${target}")
endfunction()

# The DLLs the program imports, directly or through Qt, and the two plugins Qt loads by name:
# nothing else is loaded, so nothing else goes in (Qt6Test is the tests' only).
set(dlls ${SLICER_MINGW_DLLS})
foreach(module Core Gui Widgets)
    slicer_imported_location(dll Qt6::${module})
    list(APPEND dlls "${dll}")
endforeach()
slicer_imported_location(platform_plugin Qt6::QWindowsIntegrationPlugin)
slicer_imported_location(style_plugin Qt6::QWindowsVistaStylePlugin)

# Qt's own texts in Chinese (buttons of the standard dialogs, the entries' context menus). The
# file is the same on every platform; Debian's qt6-translations-l10n has it.
find_file(SLICER_QTBASE_ZH_CN qtbase_zh_CN.qm
    PATHS /usr/share/qt6/translations "${SLICER_QT_BIN_DIR}/../translations"
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
    DOC "Qt's Chinese translation, qtbase_zh_CN.qm")
if(NOT SLICER_QTBASE_ZH_CN)
    message(FATAL_ERROR "qtbase_zh_CN.qm not found: install qt6-translations-l10n or set "
        "SLICER_QTBASE_ZH_CN")
endif()

# Notepad before Windows 10 1903 reads a file without a byte-order mark in the ANSI code page;
# the source keeps its mark, and the copy gets Windows line ends.
configure_file(app/windows/README.txt "${CMAKE_BINARY_DIR}/package/README.txt"
    @ONLY NEWLINE_STYLE CRLF)

# The licences of everything in the zip, as Notepad reads them. LICENSES/README.txt names the
# Qt source the DLLs were built from; a Qt of another version would make it wrong.
if(NOT Qt6_VERSION VERSION_EQUAL 6.4.2)
    message(FATAL_ERROR "packaging/windows-licenses/README.txt offers the source of Qt 6.4.2, "
        "but this build uses Qt ${Qt6_VERSION}: say there where its source is")
endif()
set(licenses "${CMAKE_BINARY_DIR}/package/LICENSES")
configure_file(LICENSE "${licenses}/simple-slicer.txt" @ONLY NEWLINE_STYLE CRLF)
set(license_files "${licenses}/simple-slicer.txt")
foreach(text README.txt LGPL-3.0.txt GPL-3.0.txt GCC-exception-3.1.txt winpthreads.txt)
    configure_file("packaging/windows-licenses/${text}" "${licenses}/${text}"
        @ONLY NEWLINE_STYLE CRLF)
    list(APPEND license_files "${licenses}/${text}")
endforeach()
install(FILES ${license_files} DESTINATION LICENSES)

# ffmpeg.exe and ffprobe.exe built from Debian's source packages for shipping (the Windows SDK's
# ffmpeg-5.1-win64-full.tar.xz, unpacked), where the program finds them when PATH has none. They
# are GPL: their licences, SOURCES.txt (which source packages, how built) and the script that
# builds them go along, and the licence index says where the source is.
set(SLICER_BUNDLED_FFMPEG "" CACHE PATH
    "The folder with the ffmpeg.exe, ffprobe.exe, LICENSE-*.txt and SOURCES.txt the zip ships")
set(SLICER_BUNDLED_FFMPEG_SCRIPT "" CACHE FILEPATH
    "The script that built them (build-ffmpeg-win64.sh), shipped as part of their source")
set(ffmpeg_texts LICENSE-ffmpeg.txt LICENSE-x264.txt LICENSE-dav1d.txt LICENSE-zlib.txt
    SOURCES.txt)
foreach(file ffmpeg.exe ffprobe.exe ${ffmpeg_texts})
    if(NOT EXISTS "${SLICER_BUNDLED_FFMPEG}/${file}")
        message(FATAL_ERROR "The zip ships ffmpeg: set SLICER_BUNDLED_FFMPEG to the folder "
            "ffmpeg-5.1-win64-full.tar.xz of the Windows SDK unpacks to (no ${file} in "
            "\"${SLICER_BUNDLED_FFMPEG}\")")
    endif()
endforeach()
if(NOT EXISTS "${SLICER_BUNDLED_FFMPEG_SCRIPT}")
    message(FATAL_ERROR "Set SLICER_BUNDLED_FFMPEG_SCRIPT to the SDK's build-ffmpeg-win64.sh: "
        "it is part of ffmpeg's corresponding source")
endif()
# LICENSES/README.txt names the exact source packages; other programs would make it wrong.
file(STRINGS "${SLICER_BUNDLED_FFMPEG}/SOURCES.txt" ffmpeg_version LIMIT_COUNT 1
    REGEX "^  ffmpeg +7:5\\.1\\.9-0\\+deb12u1 ")
if(NOT ffmpeg_version)
    message(FATAL_ERROR "packaging/windows-licenses/README.txt offers the source of Debian's "
        "ffmpeg 7:5.1.9-0+deb12u1, but ${SLICER_BUNDLED_FFMPEG} holds another: say there where "
        "its source is")
endif()
# As Notepad reads them: Windows line ends, and a byte-order mark on a text that is not ASCII.
# Read and written as they are: configure_file would take an @ in them for a variable.
string(ASCII 239 187 191 bom)
foreach(text IN LISTS ffmpeg_texts)
    file(READ "${SLICER_BUNDLED_FFMPEG}/${text}" content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    string(REGEX MATCH "[^\t\r\n -~]" not_ascii "${content}")
    if(not_ascii)
        set(content "${bom}${content}")
    endif()
    file(WRITE "${licenses}/${text}" "${content}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${SLICER_BUNDLED_FFMPEG}/${text}")
    list(APPEND ffmpeg_licenses "${licenses}/${text}")
endforeach()
install(FILES ${ffmpeg_licenses} "${SLICER_BUNDLED_FFMPEG_SCRIPT}" DESTINATION LICENSES)
install(PROGRAMS "${SLICER_BUNDLED_FFMPEG}/ffmpeg.exe" "${SLICER_BUNDLED_FFMPEG}/ffprobe.exe"
    DESTINATION .)

# A Windows program finds its DLLs beside it, and Qt looks for plugins in folders beside it and,
# as Qt6Core.dll is beside it too, for translations in translations/.
install(FILES ${dlls} "${CMAKE_BINARY_DIR}/package/README.txt" DESTINATION .)
install(FILES "${platform_plugin}" DESTINATION platforms)
install(FILES "${style_plugin}" DESTINATION styles)
install(FILES "${SLICER_QTBASE_ZH_CN}" DESTINATION translations)

# Debug information is most of the size (libstdc++ alone shrinks from 23 MB to 2 MB). ffmpeg.exe
# and ffprobe.exe come stripped, and stay the very files SOURCES.txt describes.
install(CODE "
    file(GLOB_RECURSE binaries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.exe\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\")
    list(FILTER binaries EXCLUDE REGEX \"/ff(mpeg|probe)\\\\.exe\$\")
    foreach(binary IN LISTS binaries)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${binary}\"
            COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME simple-slicer)
set(CPACK_PACKAGE_VENDOR "Simple Slicer")
set(CPACK_PACKAGE_FILE_NAME "simple-slicer-${PROJECT_VERSION}-win64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(SLICER_PACKAGE_ZIP "${CMAKE_BINARY_DIR}/${CPACK_PACKAGE_FILE_NAME}.zip")
include(CPack)

# The zip as a user gets it, tried under wine: needs the zip built first (tools/setup windows
# builds it before the tests), an X display for the real window, and xdotool to type into it.
if(BUILD_TESTING AND CMAKE_CROSSCOMPILING)
    add_test(NAME package_runs_from_an_empty_folder
        COMMAND bash "${CMAKE_SOURCE_DIR}/tests/package_test.sh" "${SLICER_PACKAGE_ZIP}"
            "${SLICER_BUNDLED_FFMPEG}" "${SLICER_WINEPREFIX}")
    # Alone: the first real window in a prefix takes wine a while, and the suite's ffmpeg jobs
    # beside it on two cores made that longer than the wait for it.
    set_tests_properties(package_runs_from_an_empty_folder PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
