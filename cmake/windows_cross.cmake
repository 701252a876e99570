# A Windows build made on Linux with mingw-w64, whose programs run under wine here: where the
# runtime DLLs are, how the programs see this machine's folders, and how CTest starts them.

# The mingw runtime every program of ours needs beside it or on its DLL search path.
set(SLICER_MINGW_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
    endif()
    get_filename_component(found "${found}" REALPATH)
    list(APPEND SLICER_MINGW_DLLS "${found}")
endforeach()

get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT qt_core_dll)
    get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(SLICER_QT_BIN_DIR "${qt_core_dll}" DIRECTORY)

if(CMAKE_CROSSCOMPILING)
    # wine shows this machine's root folder as drive Z:. A path handed to a test program as
    # "/work/..." would be taken on the current drive, which is C: once a test has moved into
    # its temporary folder.
    set(SLICER_HOST_ROOT "Z:" CACHE STRING
        "How the Windows test programs see the build machine's root folder")

    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
        set(dll_dirs "${SLICER_QT_BIN_DIR}")
        foreach(dll IN LISTS SLICER_MINGW_DLLS)
            get_filename_component(dir "${dll}" DIRECTORY)
            list(APPEND dll_dirs "${dir}")
        endforeach()
        list(REMOVE_DUPLICATES dll_dirs)
        list(JOIN dll_dirs ":" dll_dirs)
        set(SLICER_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
            "The wine prefix the tests run in, unless WINEPREFIX names another")
        set(CMAKE_CROSSCOMPILING_EMULATOR
            "${CMAKE_SOURCE_DIR}/tools/wine-test;${SLICER_WINEPREFIX};${dll_dirs}")
    endif()
endif()
