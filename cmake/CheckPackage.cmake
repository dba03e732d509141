# Checks of the packed program folder, run by CTest (see tests/CMakeLists.txt):
#   cmake -DMODE=unpack -DBUILD=<build> -DOUT=<folder> -DEXPECT_FILES=<a|b|...> -P CheckPackage.cmake
#     packs the build with CPack, unpacks the archive into <folder> and checks that each
#     expected file is in its top folder;
#   cmake -DMODE=run -DOUT=<folder> -DPROGRAM=<name> -DARGS=<a|b|...> -DEXIT=<code>
#         -DEXPECT=<regex> [-DEMULATOR=<a|b|...>] -P CheckPackage.cmake
#     runs a program of the unpacked folder, from that folder, and checks its exit code and
#     that its output matches the regular expression.
# Lists are given with "|" between their items.
cmake_minimum_required(VERSION 3.22)

if(MODE STREQUAL "unpack")
    file(REMOVE_RECURSE ${OUT})
    file(MAKE_DIRECTORY ${OUT})
    execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD}/CPackConfig.cmake -B ${OUT}/archive
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "cpack failed (${result}):\n${output}")
    endif()
    file(GLOB archives ${OUT}/archive/*.zip ${OUT}/archive/*.tar.gz)
    list(LENGTH archives count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "expected one archive in ${OUT}/archive, found: ${archives}")
    endif()
    file(ARCHIVE_EXTRACT INPUT ${archives} DESTINATION ${OUT}/unpacked)
    file(GLOB top LIST_DIRECTORIES true ${OUT}/unpacked/*)
    list(LENGTH top count)
    if(NOT count EQUAL 1 OR NOT IS_DIRECTORY "${top}")
        message(FATAL_ERROR "the archive must hold one top folder, holds: ${top}")
    endif()
    file(RENAME ${top} ${OUT}/folder)
    string(REPLACE "|" ";" expected "${EXPECT_FILES}")
    foreach(file ${expected})
        if(NOT EXISTS ${OUT}/folder/${file})
            message(FATAL_ERROR "missing in the package: ${file}")
        endif()
    endforeach()
    # An image for the updater's runs; the console mode reads it only once the port is open.
    file(WRITE ${OUT}/folder/MASTER/sim52813.sim "not a firmware image")
    get_filename_component(name ${archives} NAME)
    message(STATUS "${name}: ${expected}")
elseif(MODE STREQUAL "run")
    string(REPLACE "|" ";" arguments "${ARGS}")
    string(REPLACE "|" ";" emulator "${EMULATOR}")
    execute_process(COMMAND ${emulator} ${OUT}/folder/${PROGRAM} ${arguments}
                    WORKING_DIRECTORY ${OUT}/folder
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    message("${PROGRAM} ${arguments}: exit code ${result}\n${output}")
    if(NOT result STREQUAL "${EXIT}")
        message(FATAL_ERROR "expected exit code ${EXIT}, got ${result}")
    endif()
    if(NOT output MATCHES "${EXPECT}")
        message(FATAL_ERROR "the output does not match: ${EXPECT}")
    endif()
else()
    message(FATAL_ERROR "MODE must be unpack or run")
endif()
