# Windows builds (cross-compiled with mingw-w64, or native mingw): the DLLs that the programs
# and tests load, copied beside them (target windows_runtime, part of ALL) and installed into
# the program folder; CTest runs the tests' .exe under wine64 when cross-compiling.
if(NOT WIN32)
    return()
endif()

# The Qt kit: <kit>/lib/cmake/Qt6Core -> <kit>.
get_filename_component(GATEWAY_QT_ROOT "${Qt6Core_DIR}/../../.." ABSOLUTE)
set(GATEWAY_QT_DLLS Qt6Core Qt6Gui Qt6Widgets Qt6Xml Qt6SerialPort Qt6Sql)
list(TRANSFORM GATEWAY_QT_DLLS PREPEND ${GATEWAY_QT_ROOT}/bin/)
list(TRANSFORM GATEWAY_QT_DLLS APPEND .dll)
set(GATEWAY_QT_TEST_DLL ${GATEWAY_QT_ROOT}/bin/Qt6Test.dll)
set(GATEWAY_QT_PLATFORM_PLUGIN ${GATEWAY_QT_ROOT}/plugins/platforms/qwindows.dll)
set(GATEWAY_QT_STYLE_PLUGIN ${GATEWAY_QT_ROOT}/plugins/styles/qwindowsvistastyle.dll)
# The plant record's way to the database: Qt's ODBC driver over Windows' own ODBC manager.
set(GATEWAY_QT_SQL_PLUGIN ${GATEWAY_QT_ROOT}/plugins/sqldrivers/qsqlodbc.dll)

# The compiler's runtime: libstdc++, libgcc (SEH) and winpthreads, where the compiler has them.
set(GATEWAY_MINGW_DLLS "")
if(MINGW)
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            find_file(path_${dll} ${dll} PATHS /usr/${CMAKE_CXX_LIBRARY_ARCHITECTURE}/lib
                      /usr/x86_64-w64-mingw32/lib NO_CACHE NO_DEFAULT_PATH)
            set(path ${path_${dll}})
        endif()
        if(NOT path)
            message(FATAL_ERROR "mingw runtime ${dll} not found beside ${CMAKE_CXX_COMPILER}")
        endif()
        list(APPEND GATEWAY_MINGW_DLLS ${path})
    endforeach()
endif()

foreach(file ${GATEWAY_QT_DLLS} ${GATEWAY_QT_TEST_DLL} ${GATEWAY_QT_PLATFORM_PLUGIN}
        ${GATEWAY_QT_STYLE_PLUGIN} ${GATEWAY_QT_SQL_PLUGIN} ${GATEWAY_MINGW_DLLS})
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "Windows runtime file missing: ${file}")
    endif()
endforeach()

# The compiler's runtime DLLs carry their debug sections (libstdc++-6.dll: 23.7 MB, 2 MB
# without); the programs, the tests and the package get stripped copies. The Qt kit's DLLs
# are stripped already.
if(GATEWAY_MINGW_DLLS AND CMAKE_STRIP)
    set(stripped_dir ${CMAKE_BINARY_DIR}/mingw-runtime)
    set(stripped_dlls "")
    foreach(path ${GATEWAY_MINGW_DLLS})
        get_filename_component(name ${path} NAME)
        add_custom_command(OUTPUT ${stripped_dir}/${name}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${stripped_dir}
            COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${stripped_dir}/${name} ${path}
            DEPENDS ${path} COMMENT "Stripping ${name}" VERBATIM)
        list(APPEND stripped_dlls ${stripped_dir}/${name})
    endforeach()
    set(GATEWAY_MINGW_DLLS ${stripped_dlls})
endif()

# Beside the programs (bin/) and beside the tests (the build's runtime folder).
set(runtime_dirs ${PROGRAM_OUTPUT_DIR})
if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    list(APPEND runtime_dirs ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
else()
    list(APPEND runtime_dirs ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/tests)
endif()
list(REMOVE_DUPLICATES runtime_dirs)
set(copy_commands "")
foreach(dir ${runtime_dirs})
    list(APPEND copy_commands
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/platforms ${dir}/styles ${dir}/sqldrivers
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${GATEWAY_QT_DLLS} ${GATEWAY_QT_TEST_DLL}
                ${GATEWAY_MINGW_DLLS} ${dir}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${GATEWAY_QT_PLATFORM_PLUGIN} ${dir}/platforms
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${GATEWAY_QT_STYLE_PLUGIN} ${dir}/styles
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${GATEWAY_QT_SQL_PLUGIN} ${dir}/sqldrivers)
endforeach()
add_custom_target(windows_runtime ALL ${copy_commands} DEPENDS ${GATEWAY_MINGW_DLLS} VERBATIM)

# The program folder holds what the programs load (no test library).
install(FILES ${GATEWAY_QT_DLLS} ${GATEWAY_MINGW_DLLS} DESTINATION .)
install(FILES ${GATEWAY_QT_PLATFORM_PLUGIN} DESTINATION platforms)
install(FILES ${GATEWAY_QT_STYLE_PLUGIN} DESTINATION styles)
install(FILES ${GATEWAY_QT_SQL_PLUGIN} DESTINATION sqldrivers)
# The same files by their place in the program folder, for the third-party notice
# (cmake/Licenses.cmake), which lists each of them.
set(GATEWAY_RUNTIME_FILES "")
foreach(file ${GATEWAY_QT_DLLS} ${GATEWAY_MINGW_DLLS})
    get_filename_component(name ${file} NAME)
    list(APPEND GATEWAY_RUNTIME_FILES ${name})
endforeach()
get_filename_component(name ${GATEWAY_QT_PLATFORM_PLUGIN} NAME)
list(APPEND GATEWAY_RUNTIME_FILES platforms/${name})
get_filename_component(name ${GATEWAY_QT_STYLE_PLUGIN} NAME)
list(APPEND GATEWAY_RUNTIME_FILES styles/${name})
get_filename_component(name ${GATEWAY_QT_SQL_PLUGIN} NAME)
list(APPEND GATEWAY_RUNTIME_FILES sqldrivers/${name})

# The tests' .exe run under wine64 with a Wine prefix of this build folder's own.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
endif()
