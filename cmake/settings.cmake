# The sealed settings file: the key-derivation inputs are a build setting, passed to the code
# through a generated header, so that builds made with the same values read each other's files.
# A build with other values reads only files sealed with those values.
set(VELMORA_SEAL_SEED "5b1e9c07a4d2386ff0c3b85e2a917d4c68e3015fb7a29cd4e0386b1f5ac27e93"
    CACHE STRING "Seed table of the settings seal: 64 hexadecimal digits (32 bytes)")
set(VELMORA_SEAL_LABEL "Velmora-settings"
    CACHE STRING "Label of the settings seal: exactly 16 printable ASCII characters")

if(NOT VELMORA_SEAL_SEED MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "VELMORA_SEAL_SEED must consist of hexadecimal digits only (0-9, a-f), "
                        "got '${VELMORA_SEAL_SEED}'")
endif()
string(LENGTH "${VELMORA_SEAL_SEED}" _seal_seed_len)
if(NOT _seal_seed_len EQUAL 64)
    message(FATAL_ERROR "VELMORA_SEAL_SEED must be exactly 64 hexadecimal digits (32 bytes), "
                        "got ${_seal_seed_len}")
endif()
string(LENGTH "${VELMORA_SEAL_LABEL}" _seal_label_len)
if(NOT _seal_label_len EQUAL 16 OR NOT VELMORA_SEAL_LABEL MATCHES "^[ -~]+$")
    message(FATAL_ERROR "VELMORA_SEAL_LABEL must be exactly 16 printable ASCII characters, "
                        "got '${VELMORA_SEAL_LABEL}' (${_seal_label_len} characters)")
endif()

# Both go in as byte lists, so no character of the label needs escaping in C.
function(_velmora_hex_to_bytes hex out)
    string(TOLOWER "${hex}" hex)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${hex}")
    string(REGEX REPLACE ", $" "" bytes "${bytes}")
    set(${out} "${bytes}" PARENT_SCOPE)
endfunction()
_velmora_hex_to_bytes("${VELMORA_SEAL_SEED}" VELMORA_SEAL_SEED_BYTES)
string(HEX "${VELMORA_SEAL_LABEL}" _seal_label_hex)
_velmora_hex_to_bytes("${_seal_label_hex}" VELMORA_SEAL_LABEL_BYTES)
string(TOLOWER "${VELMORA_SEAL_SEED}" VELMORA_SEAL_SEED_HEX)

configure_file(${CMAKE_CURRENT_LIST_DIR}/seal_params.h.in ${CMAKE_BINARY_DIR}/generated/seal_params.h @ONLY)

# The fuzz test of the settings text reader, for the clang ASan + UBSan build. Called from the
# end of CMakeLists.txt, once testing is set up. The reader's source is compiled into the target
# itself so that libFuzzer sees its coverage; the rest comes from velmora_core.
function(velmora_settings_tests)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT VELMORA_SANITIZE STREQUAL "address")
        return()
    endif()
    add_executable(settings_fuzz ${CMAKE_SOURCE_DIR}/tests/fuzz/settings_deserialize_fuzz.cpp
                                 ${CMAKE_SOURCE_DIR}/src/settings.cpp)
    target_compile_options(settings_fuzz PRIVATE ${VELMORA_WARNINGS} -fsanitize=fuzzer,address,undefined)
    target_link_options(settings_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(settings_fuzz PRIVATE velmora_core)
    add_dependencies(velmora_tests settings_fuzz)

    # New inputs go into a scratch corpus in the build folder, made afresh for each run, so the
    # seed corpus in the source tree stays as it is and every run starts alike.
    set(work ${CMAKE_BINARY_DIR}/fuzz/settings)
    add_test(NAME SettingsFuzz.Deserialize
             COMMAND /bin/sh -c "rm -rf \"$1\" && mkdir -p \"$1/corpus\" \"$1/crashes\" && exec \"$2\" \
-runs=200000 -seed=1 -max_len=4096 -max_total_time=40 -timeout=10 -print_final_stats=1 \
-dict=\"$3/../settings.dict\" -artifact_prefix=\"$1/crashes/\" \"$1/corpus\" \"$3\""
                     fuzz ${work} $<TARGET_FILE:settings_fuzz>
                     ${CMAKE_SOURCE_DIR}/tests/fixtures/settings/corpus)
    # COST: ctest starts the longest test first, so the others run beside it.
    set_tests_properties(SettingsFuzz.Deserialize PROPERTIES TIMEOUT 120 COST 1000)
endfunction()
