# The program folder and its archive.
#   cmake --install <build> --prefix <folder>   lays out the program folder;
#   cpack --config <build>/CPackConfig.cmake    packs it: a ZIP for Windows, a .tar.gz for Linux.
# The folder holds both programs side by side (and, on Linux, the simulated gateway), the
# MASTER folder for the firmware image, the PROJECTS folder, and on Windows the Qt and
# compiler DLLs with the platform and style plugins (cmake/WindowsRuntime.cmake); on Linux the
# icons and a desktop entry per program.
install(DIRECTORY DESTINATION MASTER)
install(DIRECTORY DESTINATION PROJECTS)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README.txt DESTINATION .)
if(UNIX)
    foreach(program fwrodedadire Ser_52813_Update)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/${program}.png DESTINATION icons)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/${program}.desktop DESTINATION .)
    endforeach()
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/linux/install-desktop-entries.sh DESTINATION .)
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "${GATEWAY_COMPANY}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${GATEWAY_PRODUCT}: configurator and firmware updater")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME windows-x64)
else()
    set(CPACK_GENERATOR TGZ)
    set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
# One top folder in the archive, named like the archive.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
