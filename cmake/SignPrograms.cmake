# Run by CPack before it packs (CPACK_PRE_BUILD_SCRIPTS, cmake/Packaging.cmake): signs the
# programs of the staged program folder with packaging/windows/sign.sh when the environment
# names a certificate (GATEWAY_SIGN_PKCS12); the setup and its uninstaller are signed by the
# setup's own template. The DLLs are Qt's and the compiler's, signed or not by their makers;
# we build none. Without a certificate it signs nothing and says so once, with the first
# package.
if(NOT "$ENV{GATEWAY_SIGN_PKCS12}" STREQUAL "")
    file(GLOB_RECURSE programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe
         ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.com)
    if(programs)
        execute_process(COMMAND ${CPACK_GATEWAY_SIGN_SCRIPT} ${programs} RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "Signing the programs failed: ${result}")
        endif()
    endif()
else()
    list(GET CPACK_GATEWAY_GENERATORS 0 first)
    if(CPACK_GENERATOR STREQUAL first)
        message(NOTICE "No code-signing certificate (GATEWAY_SIGN_PKCS12 is not set): the "
                       "programs and the setup are not signed.")
    endif()
endif()
