# Read by CPack once per generator (CPACK_PROJECT_CONFIG_FILE in cmake/Packaging.cmake).
if(CPACK_GENERATOR STREQUAL "NSIS")
    # GatewayTools-<version>-windows-x64-setup.exe; the setup installs the folder's contents.
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
