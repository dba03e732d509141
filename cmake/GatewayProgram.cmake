# gateway_add_program(<name> <description> <source>...)
# One of the two shipped programs: a GUI program (WIN32) in the program folder, with its icon
# (packaging/icons/<name>.png as the window icon; on Windows also <name>.ico and the version
# information in the .exe), installed into the package's top folder.
set(GATEWAY_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging)

function(gateway_add_program name description)
    qt_add_executable(${name} WIN32 ${ARGN} ${GATEWAY_PACKAGING_DIR}/WindowIcon.cpp)
    qt_add_resources(${name} "${name}_icon" PREFIX "/icons" BASE ${GATEWAY_PACKAGING_DIR}/icons
        FILES ${GATEWAY_PACKAGING_DIR}/icons/${name}.png)
    target_compile_definitions(${name} PRIVATE GATEWAY_WINDOW_ICON=":/icons/${name}.png")
    if(WIN32)
        set(GATEWAY_RC_TARGET ${name})
        set(GATEWAY_RC_DESCRIPTION "${description}")
        set(GATEWAY_RC_ICON ${GATEWAY_PACKAGING_DIR}/icons/${name}.ico)
        math(EXPR minor "${PROJECT_VERSION_MINOR} + 0") # "002" is 2, not an octal number
        set(GATEWAY_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${minor},0,0")
        configure_file(${GATEWAY_PACKAGING_DIR}/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc @ONLY)
        target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROGRAM_OUTPUT_DIR})
    install(TARGETS ${name} RUNTIME DESTINATION .)
endfunction()
