# The message catalogue: a host tool turns po/velmora.pot, po/LANGUAGES and po/*.po into the
# i18n_data tables at build time. Nothing generated is kept in the source tree.
add_executable(velmora_i18n_gen ${CMAKE_SOURCE_DIR}/tools/i18n_gen.cpp)
target_compile_options(velmora_i18n_gen PRIVATE ${VELMORA_WARNINGS})

file(GLOB VELMORA_PO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/po/*.po)
set(VELMORA_I18N_OUT ${CMAKE_BINARY_DIR}/generated/data)
file(MAKE_DIRECTORY ${VELMORA_I18N_OUT})
add_custom_command(
    OUTPUT ${VELMORA_I18N_OUT}/i18n_data.cpp ${VELMORA_I18N_OUT}/i18n_data.h
    COMMAND velmora_i18n_gen --template po/velmora.pot --languages po/LANGUAGES --po-dir po
            --out-dir ${VELMORA_I18N_OUT}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    DEPENDS velmora_i18n_gen ${CMAKE_SOURCE_DIR}/po/velmora.pot ${CMAKE_SOURCE_DIR}/po/LANGUAGES
            ${VELMORA_PO_FILES}
    COMMENT "Generating the message catalogue from po/"
    VERBATIM)
target_sources(velmora_core PRIVATE ${VELMORA_I18N_OUT}/i18n_data.cpp ${VELMORA_I18N_OUT}/i18n_data.h)
