# What Windows reads from a program file of ours before it runs it: the icon, the version and
# product details, and the manifest, from app/simple_slicer.rc.in and app/simple_slicer.manifest.in.
#   slicer_windows_resources(<target> <description>)
function(slicer_windows_resources target description)
    set(SLICER_PROGRAM "${target}")
    set(SLICER_DESCRIPTION "${description}")
    # tools/make-windows-icon draws the .ico from the SVG. The paths are written out whole, since
    # windres looks for the files an .rc names from the build folder, not from the .rc's own.
    set(SLICER_WINDOWS_ICON "${PROJECT_SOURCE_DIR}/app/icons/simple-slicer.ico")
    set(SLICER_WINDOWS_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
    # Windows wants four numbers where the project's version may have fewer.
    string(REPLACE "." ";" version_parts "${PROJECT_VERSION}")
    list(LENGTH version_parts n)
    while(n LESS 4)
        list(APPEND version_parts 0)
        math(EXPR n "${n} + 1")
    endwhile()
    list(JOIN version_parts "," SLICER_VERSION_COMMAS)
    list(JOIN version_parts "." SLICER_VERSION_DOTS)
    configure_file("${PROJECT_SOURCE_DIR}/app/simple_slicer.manifest.in" "${SLICER_WINDOWS_MANIFEST}"
        @ONLY)
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/app/simple_slicer.rc.in" "${rc}" @ONLY)
    # windres does not see that the .rc takes these files in.
    set_source_files_properties("${rc}" PROPERTIES
        OBJECT_DEPENDS "${SLICER_WINDOWS_ICON};${SLICER_WINDOWS_MANIFEST}")
    target_sources(${target} PRIVATE "${rc}")
endfunction()
