# The LICENSES folder of the program folder: the full licence texts and copyright notices of
# every third-party component the package ships, as Debian ships them, and a short notice
# file (THIRD-PARTY-NOTICES.txt) that lists each component with its files, version, licence
# and the exact source it was built from. The Windows package carries the Qt DLLs, built by
# the Qt kit's build-qt-mingw.sh (shipped beside the texts, copied from the kit at build
# time), and the compiler's runtime DLLs; the Linux package carries no third-party file (it
# uses the distribution's Qt) and names what it uses. On Windows the texts get CRLF line
# ends, so that every editor shows them as lines; the build script keeps its own bytes.
#
# Two tables drive the notice: GATEWAY_THIRD_PARTY_FILES gives each shipped third-party
# file its component, gateway_component() describes a component once. A DLL more in the
# program folder is one row more in the first table (the configuration stops when a shipped
# file has no row, or a row names a file the folder does not hold).
set(GATEWAY_LICENSES_FOLDER LICENSES)
set(GATEWAY_NOTICE_FILE THIRD-PARTY-NOTICES.txt)
set(GATEWAY_QT_BUILD_SCRIPT build-qt-mingw.sh)
set(licenses_dir ${CMAKE_BINARY_DIR}/licenses)
# Made afresh, so that no text of an earlier configuration is shipped.
file(REMOVE_RECURSE ${licenses_dir})
file(MAKE_DIRECTORY ${licenses_dir})
# The width of the notice's lines, and the indent of an entry's continued lines.
set(notice_width 92)
set(notice_indent "           ")

# gateway_license_text(<shipped name> <Debian file> <Debian package that holds it>)
function(gateway_license_text name source package)
    if(NOT EXISTS ${source})
        message(FATAL_ERROR "${source} is missing: install the Debian package ${package} "
                            "(scripts/deps.sh does)")
    endif()
    file(READ ${source} text)
    if(WIN32)
        string(REPLACE "\n" "\r\n" text "${text}")
    endif()
    file(WRITE ${licenses_dir}/${name} "${text}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# gateway_wrap(<out> <first-line prefix> <text>): the text in lines of at most notice_width
# characters, the first after the prefix, the others after notice_indent. The text holds no
# ";" (a CMake list separator).
function(gateway_wrap out prefix text)
    string(REGEX REPLACE "[ \n]+" ";" words "${text}")
    set(result "")
    set(line "${prefix}")
    set(empty TRUE)
    foreach(word ${words})
        string(LENGTH "${line} ${word}" length)
        if(NOT empty AND length GREATER notice_width)
            string(APPEND result "${line}\n")
            set(line "${notice_indent}${word}")
        elseif(empty)
            string(APPEND line "${word}")
        else()
            string(APPEND line " ${word}")
        endif()
        set(empty FALSE)
    endforeach()
    set(${out} "${result}${line}\n" PARENT_SCOPE)
endfunction()

# gateway_component(<id> TITLE <text> LICENCE <text> NOTICES <text> SOURCE <text>)
# One component of the notice; its files are the rows of GATEWAY_THIRD_PARTY_FILES that name
# <id>.
set(GATEWAY_COMPONENTS "")
function(gateway_component id)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TITLE;LICENCE;NOTICES;SOURCE" "")
    foreach(field TITLE LICENCE NOTICES SOURCE)
        set_property(GLOBAL PROPERTY gateway_component_${id}_${field} "${arg_${field}}")
    endforeach()
    set(components ${GATEWAY_COMPONENTS})
    list(APPEND components ${id})
    set(GATEWAY_COMPONENTS ${components} PARENT_SCOPE)
endfunction()

# A Debian package's version, and its source package's name and version.
function(gateway_debian_package package out_version out_source)
    execute_process(COMMAND dpkg-query -W -f=\${Version}|\${source:Package}|\${source:Version}
                            ${package}
                    OUTPUT_VARIABLE fields RESULT_VARIABLE result ERROR_QUIET)
    if(NOT result EQUAL 0 OR NOT fields MATCHES "^([^|]+)[|]([^|]+)[|]([^|]+)$")
        message(FATAL_ERROR "The Debian package ${package} is not installed (scripts/deps.sh "
                            "installs it): its version goes into the third-party notice")
    endif()
    set(${out_version} ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(${out_source} "${CMAKE_MATCH_2} ${CMAKE_MATCH_3}" PARENT_SCOPE)
endfunction()

gateway_license_text(LGPL-3.txt /usr/share/common-licenses/LGPL-3 base-files)
gateway_license_text(GPL-3.txt /usr/share/common-licenses/GPL-3 base-files)
gateway_license_text(GPL-2.txt /usr/share/common-licenses/GPL-2 base-files)
gateway_license_text(Qt-qtbase-copyright.txt /usr/share/doc/libqt6core6/copyright libqt6core6)
gateway_license_text(Qt-qtserialport-copyright.txt /usr/share/doc/libqt6serialport6/copyright
                     libqt6serialport6)

set(qt_version ${Qt6Core_VERSION})
string(CONCAT notice
    "Third-party components\n"
    "======================\n"
    "\n"
    "The programs of this folder (fwrodedadire, Ser_52813_Update, sim_gateway) use the\n"
    "components below. Their full licence texts and copyright notices are in this folder,\n"
    "${GATEWAY_LICENSES_FOLDER}. Each entry: the component, the files of the program folder that\n"
    "hold it, its licence, where its notices are, and the source it was built from.\n"
    "\n")

if(WIN32)
    # The Qt kit the DLLs come from: the folder of its toolchain file, which also holds the
    # script that built the DLLs and names the Debian source packages it built them from.
    get_filename_component(kit_guess "${CMAKE_TOOLCHAIN_FILE}" DIRECTORY)
    if(NOT EXISTS "${kit_guess}/${GATEWAY_QT_BUILD_SCRIPT}")
        set(kit_guess ${PROJECT_SOURCE_DIR}/../shared/qt6-mingw)
    endif()
    set(GATEWAY_QT_KIT_DIR "${kit_guess}" CACHE PATH
        "The Qt kit's folder: its ${GATEWAY_QT_BUILD_SCRIPT} goes into the package's LICENSES")
    set(build_script ${GATEWAY_QT_KIT_DIR}/${GATEWAY_QT_BUILD_SCRIPT})
    if(NOT EXISTS ${build_script})
        message(FATAL_ERROR "${build_script} is missing: the package ships the script that "
                            "built the Qt DLLs (set GATEWAY_QT_KIT_DIR to the Qt kit's folder)")
    endif()
    configure_file(${build_script} ${licenses_dir}/${GATEWAY_QT_BUILD_SCRIPT} COPYONLY)
    # The Debian source packages and versions, as the script fetches them.
    file(READ ${build_script} script)
    foreach(package qt6-base qt6-serialport)
        if(NOT script MATCHES "apt-get source [^\n]*${package}=([^ \n]+)")
            message(FATAL_ERROR "${build_script} names no version of the source package ${package}")
        endif()
        set(debian_${package} ${CMAKE_MATCH_1})
    endforeach()

    gateway_license_text(GCC-runtime-copyright.txt /usr/share/doc/gcc-mingw-w64-base/copyright
                         gcc-mingw-w64-base)
    gateway_license_text(mingw-w64-copyright.txt /usr/share/doc/mingw-w64-common/copyright
                         mingw-w64-common)
    gateway_debian_package(gcc-mingw-w64-x86-64-posix-runtime gcc_package_version gcc_source)
    gateway_debian_package(mingw-w64-x86-64-dev mingw_package_version mingw_source)
    # The compiler names itself "12-posix": GCC's own version from the package's.
    set(gcc_version ${CMAKE_CXX_COMPILER_VERSION})
    if(gcc_package_version MATCHES "^([0-9]+\\.[0-9]+\\.[0-9]+)")
        set(gcc_version ${CMAKE_MATCH_1})
    endif()
    string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+).*" "\\1" mingw_version "${mingw_package_version}")

    set(qt_built "configured by ${GATEWAY_QT_BUILD_SCRIPT} in this folder (its QTBASE_ARGS are the
        feature switches) and compiled with Debian 12's g++-mingw-w64-x86-64-posix (GCC
        ${gcc_version}, posix threads, SEH). Debian keeps every released source version in its
        snapshot archive (snapshot.debian.org). The programs load these DLLs at run time: you
        may replace them with your own build of Qt ${qt_version}.")
    gateway_component(qt6-base
        TITLE "Qt ${qt_version}, the base modules (qtbase) and their plugins"
        LICENCE "GNU Lesser General Public License v3 (LGPL-3.txt, which builds on GPL-3.txt),
            Qt is also offered under GPL-2.txt."
        NOTICES "Qt-qtbase-copyright.txt, also for the libraries Qt carries inside these DLLs
            (zlib, libpng, FreeType, HarfBuzz, PCRE2, double-conversion, md4c and others)."
        SOURCE "built unmodified, apart from Debian's own patches, from Debian 12's source
            package qt6-base ${debian_qt6-base} (apt-get source qt6-base=${debian_qt6-base}),
            ${qt_built}")
    gateway_component(qt6-serialport
        TITLE "Qt Serial Port ${qt_version}"
        LICENCE "LGPL-3.txt (or GPL-2.txt)."
        NOTICES "Qt-qtserialport-copyright.txt"
        SOURCE "built unmodified, apart from Debian's own patches, from Debian 12's source
            package qt6-serialport ${debian_qt6-serialport} (apt-get source
            qt6-serialport=${debian_qt6-serialport}) on top of the qtbase above, with the same
            script and compiler.")
    gateway_component(gcc-runtime
        TITLE "GCC runtime libraries ${gcc_version} (libstdc++, libgcc)"
        LICENCE "GPL-3.txt with the GCC Runtime Library Exception, version 3.1."
        NOTICES "GCC-runtime-copyright.txt (also the exception's text)."
        SOURCE "Debian 12's package gcc-mingw-w64-x86-64-posix-runtime ${gcc_package_version}
            (source package ${gcc_source}), stripped of its debugging sections.")
    gateway_component(winpthreads
        TITLE "winpthreads of mingw-w64 ${mingw_version}"
        LICENCE "MIT (expat) and BSD-3-Clause."
        NOTICES "mingw-w64-copyright.txt (the sections \"mingw-w64-libraries/winpthreads\")."
        SOURCE "Debian 12's package mingw-w64-x86-64-dev ${mingw_package_version} (source package
            ${mingw_source}), stripped of its debugging sections.")

    # file (as the program folder holds it)   component
    set(GATEWAY_THIRD_PARTY_FILES
        "Qt6Core.dll                            qt6-base"
        "Qt6Gui.dll                             qt6-base"
        "Qt6Widgets.dll                         qt6-base"
        "Qt6Xml.dll                             qt6-base"
        "Qt6Sql.dll                             qt6-base"
        "platforms/qwindows.dll                 qt6-base"
        "styles/qwindowsvistastyle.dll          qt6-base"
        "sqldrivers/qsqlodbc.dll                qt6-base"
        "Qt6SerialPort.dll                      qt6-serialport"
        "libstdc++-6.dll                        gcc-runtime"
        "libgcc_s_seh-1.dll                     gcc-runtime"
        "libwinpthread-1.dll                    winpthreads")

    set(listed "")
    foreach(row ${GATEWAY_THIRD_PARTY_FILES})
        string(REGEX REPLACE " +" ";" fields "${row}")
        list(GET fields 0 file)
        list(GET fields 1 component)
        if(NOT component IN_LIST GATEWAY_COMPONENTS)
            message(FATAL_ERROR "${file}: no component ${component} in cmake/Licenses.cmake")
        endif()
        if(NOT file IN_LIST GATEWAY_RUNTIME_FILES)
            message(FATAL_ERROR "cmake/Licenses.cmake lists ${file}, which the program folder does not hold")
        endif()
        list(APPEND listed ${file})
        string(REPLACE "/" "\\" file "${file}")
        list(APPEND files_${component} ${file})
    endforeach()
    foreach(file ${GATEWAY_RUNTIME_FILES})
        if(NOT file IN_LIST listed)
            message(FATAL_ERROR "${file} is shipped but has no row in GATEWAY_THIRD_PARTY_FILES "
                                "(cmake/Licenses.cmake): name its component and licence")
        endif()
    endforeach()

    foreach(component ${GATEWAY_COMPONENTS})
        foreach(field TITLE LICENCE NOTICES SOURCE)
            get_property(${field} GLOBAL PROPERTY gateway_component_${component}_${field})
        endforeach()
        list(JOIN files_${component} ", " files)
        string(APPEND notice "${TITLE}\n")
        foreach(field "Files:   |${files}" "Licence: |${LICENCE}" "Notices: |${NOTICES}"
                      "Source:  |${SOURCE}")
            string(FIND "${field}" "|" split)
            string(SUBSTRING "${field}" 0 ${split} label)
            math(EXPR split "${split} + 1")
            string(SUBSTRING "${field}" ${split} -1 text)
            gateway_wrap(lines "  ${label}" "${text}")
            string(APPEND notice "${lines}")
        endforeach()
        string(APPEND notice "\n")
    endforeach()
else()
    string(CONCAT notice "${notice}"
        "This package ships no third-party file. The programs use the Qt ${qt_version} libraries\n"
        "of your distribution (Qt Core, Qt GUI, Qt Widgets, Qt XML, Qt SQL with its ODBC driver,\n"
        "Qt Serial Port), which are\n"
        "licensed under the GNU Lesser General Public License v3 (LGPL-3.txt, which builds on\n"
        "GPL-3.txt; also GPL-2.txt). Copyright notices: Qt-qtbase-copyright.txt and\n"
        "Qt-qtserialport-copyright.txt.\n")
endif()
if(WIN32)
    string(REPLACE "\n" "\r\n" notice "${notice}")
endif()
file(WRITE ${licenses_dir}/${GATEWAY_NOTICE_FILE} "${notice}")

install(DIRECTORY ${licenses_dir}/ DESTINATION ${GATEWAY_LICENSES_FOLDER})
