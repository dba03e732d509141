# gateway_add_program(<name> <description> <source>...)
# One of the two shipped programs: a GUI program (WIN32) in the program folder, with its icon
# (packaging/icons/<name>.png as the window icon; on Windows also <name>.ico, the application
# manifest and the version information in the .exe), installed into the package's top folder.
#
# gateway_windows_resources(<target> <description> <icon file>)
# On Windows: the icon, the application manifest (packaging/windows/program.manifest.in) and
# the version information of <target>'s .exe (or .com); call it after setting OUTPUT_NAME and
# SUFFIX. Elsewhere nothing.
set(GATEWAY_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging)

function(gateway_windows_resources target description icon)
    if(NOT WIN32)
        return()
    endif()
    set(GATEWAY_RC_TARGET ${target})
    get_target_property(output_name ${target} OUTPUT_NAME)
    if(NOT output_name)
        set(output_name ${target})
    endif()
    get_target_property(suffix ${target} SUFFIX)
    if(NOT suffix)
        set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
    endif()
    set(GATEWAY_RC_FILE_NAME ${output_name}${suffix})
    set(GATEWAY_RC_INTERNAL_NAME ${output_name})
    set(GATEWAY_RC_DESCRIPTION "${description}")
    set(GATEWAY_RC_ICON ${icon})
    math(EXPR minor "${PROJECT_VERSION_MINOR} + 0") # "002" is 2, not an octal number
    set(GATEWAY_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${minor},0,0")
    set(GATEWAY_RC_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${minor}.0.0")
    set(GATEWAY_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${GATEWAY_PACKAGING_DIR}/windows/program.manifest.in ${GATEWAY_RC_MANIFEST} @ONLY)
    # windres does not see the files an .rc names: a changed manifest or icon rebuilds it.
    set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
                 ${GATEWAY_RC_MANIFEST} ${icon})
    configure_file(${GATEWAY_PACKAGING_DIR}/windows/program.rc.in
                   ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()

function(gateway_add_program name description)
    qt_add_executable(${name} WIN32 ${ARGN} ${GATEWAY_PACKAGING_DIR}/WindowIcon.cpp)
    qt_add_resources(${name} "${name}_icon" PREFIX "/icons" BASE ${GATEWAY_PACKAGING_DIR}/icons
        FILES ${GATEWAY_PACKAGING_DIR}/icons/${name}.png)
    target_compile_definitions(${name} PRIVATE GATEWAY_WINDOW_ICON=":/icons/${name}.png")
    gateway_windows_resources(${name} "${description}" ${GATEWAY_PACKAGING_DIR}/icons/${name}.ico)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROGRAM_OUTPUT_DIR})
    install(TARGETS ${name} RUNTIME DESTINATION .)
endfunction()
