# The LICENSES folder of the program folder: the full licence texts and copyright notices of
# every third-party component the package ships, as Debian ships them, and a short notice
# file (THIRD-PARTY-NOTICES.txt) that lists each component with its files, version and
# licence. The Windows package carries the Qt DLLs and the compiler's runtime DLLs; the Linux
# package carries no third-party file (it uses the distribution's Qt) and names what it uses.
# On Windows the texts get CRLF line ends, so that every editor shows them as lines.
set(GATEWAY_LICENSES_FOLDER LICENSES)
set(GATEWAY_NOTICE_FILE THIRD-PARTY-NOTICES.txt)
set(licenses_dir ${CMAKE_BINARY_DIR}/licenses)
# Made afresh, so that no text of an earlier configuration is shipped.
file(REMOVE_RECURSE ${licenses_dir})
file(MAKE_DIRECTORY ${licenses_dir})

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

gateway_license_text(LGPL-3.txt /usr/share/common-licenses/LGPL-3 base-files)
gateway_license_text(GPL-3.txt /usr/share/common-licenses/GPL-3 base-files)
gateway_license_text(GPL-2.txt /usr/share/common-licenses/GPL-2 base-files)
gateway_license_text(Qt-qtbase-copyright.txt /usr/share/doc/libqt6core6/copyright libqt6core6)
gateway_license_text(Qt-qtserialport-copyright.txt /usr/share/doc/libqt6serialport6/copyright
                     libqt6serialport6)

set(qt_version ${Qt6Core_VERSION})
set(qt_source "https://download.qt.io/archive/qt/")
string(CONCAT notice
    "Third-party components\n"
    "======================\n"
    "\n"
    "The programs of this folder (fwrodedadire, Ser_52813_Update, sim_gateway) use the\n"
    "components below. Their full licence texts and copyright notices are in this folder,\n"
    "${GATEWAY_LICENSES_FOLDER}. Each entry: the component, its version, the files of the\n"
    "program folder that hold it, its licence and where its texts are.\n"
    "\n")

if(WIN32)
    gateway_license_text(GCC-runtime-copyright.txt /usr/share/doc/gcc-mingw-w64-base/copyright
                         gcc-mingw-w64-base)
    gateway_license_text(mingw-w64-copyright.txt /usr/share/doc/mingw-w64-common/copyright
                         mingw-w64-common)
    # The compiler names itself "12-posix": the runtime's full version from its Debian package.
    set(gcc_version ${CMAKE_CXX_COMPILER_VERSION})
    execute_process(COMMAND dpkg-query -W -f=\${Version} gcc-mingw-w64-base
                    OUTPUT_VARIABLE package_version ERROR_QUIET)
    if(package_version MATCHES "^([0-9]+\\.[0-9]+\\.[0-9]+)")
        set(gcc_version ${CMAKE_MATCH_1})
    endif()
    # winpthreads is part of mingw-w64: its version from the headers the build uses.
    find_file(mingw_version_header _mingw_mac.h PATHS ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}
              /usr/share/mingw-w64/include NO_DEFAULT_PATH NO_CACHE)
    set(mingw_version unknown)
    if(mingw_version_header)
        file(STRINGS ${mingw_version_header} lines REGEX "#define __MINGW64_VERSION_(MAJOR|MINOR|BUGFIX) ")
        string(REGEX REPLACE ".*MAJOR ([0-9]+).*MINOR ([0-9]+).*BUGFIX ([0-9]+).*" "\\1.\\2.\\3"
               mingw_version "${lines}")
    endif()

    # The DLLs of the program folder, each listed by its file name.
    set(qtbase_files "")
    foreach(dll ${GATEWAY_QT_DLLS})
        get_filename_component(dll ${dll} NAME)
        if(NOT dll STREQUAL "Qt6SerialPort.dll")
            list(APPEND qtbase_files ${dll})
        endif()
    endforeach()
    get_filename_component(platform_plugin ${GATEWAY_QT_PLATFORM_PLUGIN} NAME)
    get_filename_component(style_plugin ${GATEWAY_QT_STYLE_PLUGIN} NAME)
    get_filename_component(sql_plugin ${GATEWAY_QT_SQL_PLUGIN} NAME)
    list(APPEND qtbase_files platforms\\${platform_plugin} styles\\${style_plugin}
         sqldrivers\\${sql_plugin})
    list(JOIN qtbase_files ", " qtbase_files)
    string(CONCAT notice "${notice}"
        "Qt ${qt_version} (Qt Core, Qt GUI, Qt Widgets, Qt XML, Qt SQL and their plugins)\n"
        "  Files:   ${qtbase_files}\n"
        "  Licence: GNU Lesser General Public License v3 (LGPL-3.txt, which builds on GPL-3.txt);\n"
        "           Qt is also offered under GPL-2.txt. Copyright notices, including those of the\n"
        "           libraries Qt carries inside these DLLs (zlib, libpng, FreeType, HarfBuzz,\n"
        "           PCRE2, double-conversion, md4c and others): Qt-qtbase-copyright.txt\n"
        "  Source:  ${qt_source}${Qt6Core_VERSION_MAJOR}.${Qt6Core_VERSION_MINOR}/${qt_version}/submodules/qtbase-everywhere-src-${qt_version}.tar.xz\n"
        "           The programs load these DLLs at run time: you may replace them with your\n"
        "           own build of Qt ${qt_version}.\n"
        "\n"
        "Qt Serial Port ${qt_version}\n"
        "  Files:   Qt6SerialPort.dll\n"
        "  Licence: LGPL-3.txt (or GPL-2.txt); notices: Qt-qtserialport-copyright.txt\n"
        "  Source:  ${qt_source}${Qt6Core_VERSION_MAJOR}.${Qt6Core_VERSION_MINOR}/${qt_version}/submodules/qtserialport-everywhere-src-${qt_version}.tar.xz\n"
        "\n"
        "GCC runtime libraries ${gcc_version} (libstdc++, libgcc)\n"
        "  Files:   libstdc++-6.dll, libgcc_s_seh-1.dll\n"
        "  Licence: GPL-3.txt with the GCC Runtime Library Exception, version 3.1 (its text and\n"
        "           the notices: GCC-runtime-copyright.txt)\n"
        "\n"
        "winpthreads of mingw-w64 ${mingw_version}\n"
        "  Files:   libwinpthread-1.dll\n"
        "  Licence: MIT (expat) and BSD-3-Clause; notices and texts: mingw-w64-copyright.txt\n"
        "           (the sections \"mingw-w64-libraries/winpthreads\")\n")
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
