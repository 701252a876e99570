# What apt reads from the package: the relations a bare system needs for the window to show its
# Chinese and open its folder, no Homepage that leads nowhere, and both programs with their man
# pages in both languages. The package is built without dpkg-shlibdeps, whose libraries are not
# in question here, so that it takes a few seconds.
#   cmake -DCPACK=<cpack> -DDPKG_DEB=<dpkg-deb> -DBUILD_DIR=<build folder> -DOUT=<scratch folder>
#         -P check_package.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${OUT}")
execute_process(
    COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT}"
            -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
file(GLOB debs "${OUT}/*.deb")
if(failed OR NOT debs)
    message(FATAL_ERROR "cpack made no package:\n${output}")
endif()

set(problems "")
macro(field name out)
    execute_process(COMMAND "${DPKG_DEB}" --field ${debs} ${name}
        OUTPUT_VARIABLE ${out} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endmacro()
# The relations one by one; an alternative list is one relation.
macro(needs name relation)
    field(${name} value)
    string(REPLACE ", " ";" relations "${value}")
    if(NOT "${relation}" IN_LIST relations)
        string(APPEND problems "\n  ${name} lacks \"${relation}\": ${value}")
    endif()
endmacro()
needs(Depends "ffmpeg")
needs(Depends "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
needs(Recommends "xdg-utils")
needs(Recommends "qt6-translations-l10n")
field(Homepage homepage)
if(NOT homepage STREQUAL "")
    string(APPEND problems "\n  a Homepage while the project has none: ${homepage}")
endif()

execute_process(COMMAND "${DPKG_DEB}" --contents ${debs}
    OUTPUT_VARIABLE contents COMMAND_ERROR_IS_FATAL ANY)
foreach(file IN ITEMS bin/simple_slicer bin/simple_slicer_cli
        share/man/man1/simple_slicer.1.gz share/man/zh_CN/man1/simple_slicer.1.gz
        share/man/man1/simple_slicer_cli.1.gz share/man/zh_CN/man1/simple_slicer_cli.1.gz)
    if(NOT contents MATCHES " \\./usr/${file}\n")
        string(APPEND problems "\n  no /usr/${file}")
    endif()
endforeach()

if(problems)
    message(FATAL_ERROR "The package is not what a bare system needs:${problems}")
endif()
