# The simulated gateway: a boot loader on a pseudo-terminal, for the tests, the benchmarks
# and running the updater without a device. Plain POSIX, no Qt.
if(UNIX)
    add_executable(sim_gateway
        ${CMAKE_CURRENT_LIST_DIR}/sim_gateway/main.cpp
        ${CMAKE_CURRENT_LIST_DIR}/sim_gateway/Simulator.cpp
        ${CMAKE_CURRENT_LIST_DIR}/sim_gateway/Simulator.h)
    target_link_libraries(sim_gateway PRIVATE project_warnings)
    set_target_properties(sim_gateway PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${PROGRAM_OUTPUT_DIR} AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    install(TARGETS sim_gateway DESTINATION .)
endif()
