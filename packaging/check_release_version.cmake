# The version is written down in several files that the package ships; when one is left behind
# at a release, the package says two different things about itself.
#   cmake -DVERSION=<project version> -DSOURCE_DIR=<top of the tree> -DAPP_ID=<desktop file ID>
#         -P check_release_version.cmake
set(problems "")

file(STRINGS "${SOURCE_DIR}/packaging/changelog" first LIMIT_COUNT 1)
if(NOT first MATCHES "^simple-slicer \\(([^)]*)\\)" OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
    string(APPEND problems "\n  packaging/changelog's latest entry is not ${VERSION}: ${first}")
endif()

foreach(page IN ITEMS simple_slicer.1 simple_slicer.zh_CN.1 simple_slicer_cli.1
        simple_slicer_cli.zh_CN.1)
    file(STRINGS "${SOURCE_DIR}/packaging/${page}" th REGEX "^\\.TH " ENCODING UTF-8)
    if(NOT th MATCHES "\"simple-slicer ([^\"]*)\"" OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
        string(APPEND problems "\n  packaging/${page} names another version: ${th}")
    endif()
endforeach()

file(READ "${SOURCE_DIR}/app/${APP_ID}.metainfo.xml" xml)
# Releases are listed newest first.
if(NOT xml MATCHES "<release version=\"([^\"]*)\"" OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
    string(APPEND problems "\n  the metainfo's newest release is not ${VERSION}")
endif()

if(problems)
    message(FATAL_ERROR "Version ${VERSION} is not recorded everywhere:${problems}")
endif()
