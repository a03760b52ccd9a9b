# The message catalogue: a host tool turns po/velmora.pot, po/LANGUAGES and po/*.po into the
# i18n_data tables at build time. Nothing generated is kept in the source tree.
add_executable(velmora_i18n_gen ${CMAKE_SOURCE_DIR}/tools/i18n_gen.cpp)
target_compile_options(velmora_i18n_gen PRIVATE ${VELMORA_WARNINGS})

# DEVELOPMENT ONLY: build from the languages whose PO file exists so far.
option(VELMORA_I18N_PARTIAL "Leave out languages without a PO file" OFF)
set(VELMORA_I18N_FLAGS "")
if(VELMORA_I18N_PARTIAL)
    set(VELMORA_I18N_FLAGS --partial)
endif()

file(GLOB VELMORA_PO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/po/*.po)
set(VELMORA_I18N_OUT ${CMAKE_BINARY_DIR}/generated/data)
file(MAKE_DIRECTORY ${VELMORA_I18N_OUT})
add_custom_command(
    OUTPUT ${VELMORA_I18N_OUT}/i18n_data.cpp ${VELMORA_I18N_OUT}/i18n_data.h
    COMMAND velmora_i18n_gen --template po/velmora.pot --languages po/LANGUAGES --po-dir po
            --out-dir ${VELMORA_I18N_OUT} ${VELMORA_I18N_FLAGS}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    DEPENDS velmora_i18n_gen ${CMAKE_SOURCE_DIR}/po/velmora.pot ${CMAKE_SOURCE_DIR}/po/LANGUAGES
            ${VELMORA_PO_FILES}
    COMMENT "Generating the message catalogue from po/"
    VERBATIM)
target_sources(velmora_core PRIVATE ${VELMORA_I18N_OUT}/i18n_data.cpp ${VELMORA_I18N_OUT}/i18n_data.h)
