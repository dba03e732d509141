# The program folder and its packages.
#   cmake --install <build> --prefix <folder> --strip   lays out the program folder;
#   cpack --config <build>/CPackConfig.cmake            packs it into <build>/packages: on
#       Windows a ZIP and a per-user setup program (NSIS), on Linux a .tar.gz.
# The folder holds both programs side by side, the simulated gateway (a separate tool, in no
# menu), the MASTER folder for the firmware image, the PROJECTS folder, and on Windows the Qt
# and compiler DLLs with the platform and style plugins (cmake/WindowsRuntime.cmake); on
# Linux the icons and a desktop entry per program. Programs and DLLs are packed stripped.

# The program folder's names, from the header the programs take them from.
set(layout_header ${PROJECT_SOURCE_DIR}/core/command/ProjectLayout.h)
file(READ ${layout_header} layout)
foreach(name SettingsFileName MasterFolderName ProjectsFolderName FirmwareImageName)
    if(NOT layout MATCHES "k${name} = QStringLiteral\\(\"([^\"]+)\"\\)")
        message(FATAL_ERROR "k${name} not found in ${layout_header}")
    endif()
    set(GATEWAY_${name} ${CMAKE_MATCH_1})
endforeach()

install(DIRECTORY DESTINATION ${GATEWAY_MasterFolderName})
install(DIRECTORY DESTINATION ${GATEWAY_ProjectsFolderName})
# README.txt: on Windows with CRLF line ends, for the editors that show nothing else as lines.
if(WIN32)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/packaging/README.txt)
    file(READ ${PROJECT_SOURCE_DIR}/packaging/README.txt readme)
    string(REPLACE "\n" "\r\n" readme "${readme}")
    file(WRITE ${CMAKE_BINARY_DIR}/README.txt "${readme}")
    install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
else()
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/README.txt DESTINATION .)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Licenses.cmake)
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
set(CPACK_STRIP_FILES ON)
if(WIN32)
    set(CPACK_GENERATOR ZIP NSIS)
    set(CPACK_SYSTEM_NAME windows-x64)
else()
    set(CPACK_GENERATOR TGZ)
    set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
# One top folder in the archive, named like the archive.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# Per generator: the setup's own name (…-setup.exe), no top folder inside it.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/CPackGenerators.cmake)

# The setup program (packaging/windows/NSIS.template.in): per user, no administrator rights,
# into %LOCALAPPDATA%\Programs\GatewayTools; NSIS's 64-bit stub.
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ${PROJECT_NAME})
set(CPACK_NSIS_PACKAGE_NAME "Gateway Tools ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "Gateway Tools")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/packaging/icons/fwrodedadire.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/packaging/icons/fwrodedadire.ico)
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_GATEWAY_CONFIGURATOR fwrodedadire.exe)
set(CPACK_GATEWAY_SHORTCUT_NAME "Gateway Configurator")
set(CPACK_GATEWAY_MASTER_FOLDER ${GATEWAY_MasterFolderName})
set(CPACK_GATEWAY_PROJECTS_FOLDER ${GATEWAY_ProjectsFolderName})
set(CPACK_GATEWAY_FIRMWARE_IMAGE ${GATEWAY_FirmwareImageName})
set(CPACK_GATEWAY_SETTINGS_FILE ${GATEWAY_SettingsFileName})
# The setup's pictures (packaging/icons/make_icons.py draws them from the programs' icons).
set(CPACK_GATEWAY_HEADER_BITMAP ${PROJECT_SOURCE_DIR}/packaging/icons/setup-header.bmp)
set(CPACK_GATEWAY_SIDE_BITMAP ${PROJECT_SOURCE_DIR}/packaging/icons/setup-side.bmp)

# The setup's version information: Windows wants four numbers ("1.002" is 1.2.0.0).
math(EXPR minor "${PROJECT_VERSION_MINOR} + 0")
set(CPACK_GATEWAY_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${minor}.0.0")
set(CPACK_GATEWAY_COPYRIGHT "${GATEWAY_COMPANY}")
set(CPACK_GATEWAY_PRODUCT "${GATEWAY_PRODUCT}")
set(CPACK_GATEWAY_FIRMWARE_IMAGE_NAME ${GATEWAY_FirmwareImageName})
# The programs that may be running from the folder (the setup and the uninstaller ask to
# close them first).
set(CPACK_GATEWAY_UPDATER Ser_52813_Update.exe)
set(CPACK_GATEWAY_UPDATER_COMPANION Ser_52813_Update.com)
set(CPACK_GATEWAY_SIMULATOR sim_gateway.exe)

# Signing (Windows): with a certificate in the environment (packaging/windows/sign.sh) the
# programs, the setup and its uninstaller are signed; without one nothing is, said once.
if(WIN32)
    set(CPACK_GATEWAY_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/windows/sign.sh)
    # The uninstaller's own version information first (packaging/windows/version_info.py).
    set(CPACK_GATEWAY_UNINSTALLER_SCRIPT
        ${PROJECT_SOURCE_DIR}/packaging/windows/finalize-uninstaller.sh)
    set(CPACK_GATEWAY_GENERATORS ${CPACK_GENERATOR})
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/SignPrograms.cmake)
endif()

set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
