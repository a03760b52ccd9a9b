# The licences table: src/data/licenses.txt (group|name|licence|address per line) becomes the
# licenses_data header at configure time, and again whenever that file changes.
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
    if(NOT _line MATCHES "^([0-2])\\|([^|\"\\\\]+)\\|([^|\"\\\\]+)\\|([^|\"\\\\]+)$")
        message(FATAL_ERROR "src/data/licenses.txt: not group|name|licence|address: ${_line}")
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
