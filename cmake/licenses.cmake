# The licences table: src/data/licenses.txt (group|name|licence|address|packages per line)
# becomes the licenses_data header at configure time, and again whenever that file changes; at
# build time the same file and the system's copyright files become THIRD_PARTY_LICENSES.txt,
# installed with the documentation, whose path the licences page names.
set(VELMORA_LICENSES_SRC ${CMAKE_SOURCE_DIR}/src/data/licenses.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELMORA_LICENSES_SRC})
file(STRINGS ${VELMORA_LICENSES_SRC} _lic_lines ENCODING UTF-8)
set(_lic_rows "")
set(_lic_count 0)
set(_lic_prev -1)
foreach(_line IN LISTS _lic_lines)
    if(_line MATCHES "^#" OR _line STREQUAL "")
        continue()
    endif()
    if(NOT _line MATCHES "^([0-2])\\|([^|\"\\\\]+)\\|([^|\"\\\\]+)\\|([^|\"\\\\]+)\\|[a-z0-9.+ -]+$")
        message(FATAL_ERROR "src/data/licenses.txt: not group|name|licence|address|packages: ${_line}")
    endif()
    if(CMAKE_MATCH_1 LESS _lic_prev)
        message(FATAL_ERROR "src/data/licenses.txt: not sorted by group at ${CMAKE_MATCH_2}")
    endif()
    set(_lic_prev ${CMAKE_MATCH_1})
    string(APPEND _lic_rows "    {${CMAKE_MATCH_1}, \"${CMAKE_MATCH_2}\", \"${CMAKE_MATCH_3}\", \"${CMAKE_MATCH_4}\"},\n")
    math(EXPR _lic_count "${_lic_count} + 1")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/data/licenses_data.h CONTENT
"// Generated from src/data/licenses.txt by cmake/licenses.cmake; edit that file instead.
#pragma once

#include <cstdint>

namespace licenses_data {

struct Entry {
    int32_t group;  // 0 built in, 1 loaded on demand, 2 from the system
    const char* name;
    const char* license;
    const char* url;
};

inline constexpr int kCount = ${_lic_count};
inline constexpr Entry kEntries[kCount] = {
${_lic_rows}};

}  // namespace licenses_data
" @ONLY)

include(GNUInstallDirs)
set(VELMORA_THIRD_PARTY ${CMAKE_BINARY_DIR}/doc/THIRD_PARTY_LICENSES.txt)
add_custom_command(
    OUTPUT ${VELMORA_THIRD_PARTY}
    COMMAND ${CMAKE_COMMAND} -DSRC=${VELMORA_LICENSES_SRC} -DOUT=${VELMORA_THIRD_PARTY}
            -P ${CMAKE_SOURCE_DIR}/tools/third_party_licenses.cmake
    DEPENDS ${VELMORA_LICENSES_SRC} ${CMAKE_SOURCE_DIR}/tools/third_party_licenses.cmake
    VERBATIM)
add_custom_target(velmora_third_party_licenses ALL DEPENDS ${VELMORA_THIRD_PARTY})
install(FILES ${VELMORA_THIRD_PARTY} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora)
target_compile_definitions(velmora_core PUBLIC
    VELMORA_LICENSES_FILE="${CMAKE_INSTALL_FULL_DATADIR}/doc/velmora/THIRD_PARTY_LICENSES.txt")
