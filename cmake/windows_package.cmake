# The portable package: one zip holding the program and exactly what it loads, no installer.
# Unzipped anywhere, it runs once ffmpeg is on PATH or beside it (ffmpeg is GPL and not ours to
# ship; README.txt says how to get it). `cmake --build <dir> --target package` writes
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

# A Windows program finds its DLLs beside it, and Qt looks for plugins in folders beside it and,
# as Qt6Core.dll is beside it too, for translations in translations/.
install(FILES ${dlls} "${CMAKE_BINARY_DIR}/package/README.txt" DESTINATION .)
install(FILES "${platform_plugin}" DESTINATION platforms)
install(FILES "${style_plugin}" DESTINATION styles)
install(FILES "${SLICER_QTBASE_ZH_CN}" DESTINATION translations)

# Debug information is most of the size (libstdc++ alone shrinks from 23 MB to 2 MB).
install(CODE "
    file(GLOB_RECURSE binaries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.exe\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\")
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
            "${SLICER_TEST_FFMPEG}" "${SLICER_TEST_FFPROBE}" "${SLICER_WINEPREFIX}")
    # Alone: the first real window in a prefix takes wine a while, and the suite's ffmpeg jobs
    # beside it on two cores made that longer than the wait for it.
    set_tests_properties(package_runs_from_an_empty_folder PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
