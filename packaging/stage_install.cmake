# Installs the build into an emptied staging folder under /usr, as the package does, so that the
# checks look at the files a user would get rather than at their sources.
#   cmake -DBUILD_DIR=<build folder> -DSTAGE=<staging folder> -P stage_install.cmake
file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr
    COMMAND_ERROR_IS_FATAL ANY)
