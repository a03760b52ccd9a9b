# What an install puts on a desktop besides the binary: menu entry, AppStream metainfo, hicolor
# icons drawn by the program itself, man page, bash completion and the Debian package's doc
# files; and the Debian package built from the same install rules (`cpack -G DEB`, `make deb`).
include(GNUInstallDirs)

set(VELMORA_APP_ID "io.github.velmora.velmora")
set(VELMORA_HOMEPAGE "https://github.com/velmora/velmora"
    CACHE STRING "The project's website, named by the metainfo and the Debian package")
set(VELMORA_BUGTRACKER "${VELMORA_HOMEPAGE}/issues" CACHE STRING "Where bugs are reported")
set(VELMORA_SCREENSHOT_URL "https://raw.githubusercontent.com/velmora/velmora/main/docs/screenshots"
    CACHE STRING "Folder URL of the README's screenshots (main-light-en.png, main-dark-en.png, main-dark-ar.png)")
set(VELMORA_MAINTAINER "Velmora developers <dev@velmora.invalid>"
    CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")
# The release date in each notation its readers want: metainfo, man page, Debian changelog.
set(VELMORA_RELEASE_DATE "2026-12-19")
set(VELMORA_RELEASE_DATE_MDOC "December 19, 2026")
set(VELMORA_RELEASE_DATE_RFC2822 "Sat, 19 Dec 2026 00:00:00 +0000")
set(VELMORA_ICON_SIZES 16 24 32 48 64 128 256 512)

set(_dist ${CMAKE_SOURCE_DIR}/dist)
set(_out ${CMAKE_BINARY_DIR}/dist)
file(MAKE_DIRECTORY ${_out}/man ${_out}/doc)

# Menu entry and metainfo: the build settings first, then the catalogue's translations.
add_executable(velmora_desktop_gen ${CMAKE_SOURCE_DIR}/tools/desktop_gen.cpp)
target_compile_options(velmora_desktop_gen PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_desktop_gen PRIVATE velmora_core)
configure_file(${_dist}/velmora.desktop.in ${_out}/velmora.desktop.in @ONLY)
configure_file(${_dist}/velmora.metainfo.xml.in ${_out}/velmora.metainfo.xml.in @ONLY)
set(_desktop ${_out}/${VELMORA_APP_ID}.desktop)
set(_metainfo ${_out}/${VELMORA_APP_ID}.metainfo.xml)
add_custom_command(
    OUTPUT ${_desktop} ${_metainfo}
    COMMAND velmora_desktop_gen ${_out}/velmora.desktop.in ${_desktop}
    COMMAND velmora_desktop_gen ${_out}/velmora.metainfo.xml.in ${_metainfo}
    DEPENDS velmora_desktop_gen ${_out}/velmora.desktop.in ${_out}/velmora.metainfo.xml.in
    COMMENT "Generating the desktop entry and the metainfo"
    VERBATIM)

# The icons come from the program's own logo code, so they match the window's icon exactly.
set(_icons "")
foreach(px ${VELMORA_ICON_SIZES})
    set(_png ${_out}/icons/${px}x${px}/apps/velmora.png)
    add_custom_command(
        OUTPUT ${_png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}/icons/${px}x${px}/apps
        COMMAND velmora --render-icon ${px} ${_png}
        DEPENDS velmora
        COMMENT "Drawing the ${px} px icon"
        VERBATIM)
    list(APPEND _icons ${_png})
endforeach()

# Debian wants man pages and changelogs compressed with maximum compression and no timestamp.
configure_file(${_dist}/velmora.1.in ${_out}/velmora.1 @ONLY)
configure_file(${_dist}/changelog.in ${_out}/changelog @ONLY)
configure_file(${_dist}/copyright.in ${_out}/doc/copyright @ONLY)
add_custom_command(
    OUTPUT ${_out}/man/velmora.1.gz ${_out}/doc/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${_out}/velmora.1 ${_out}/man/velmora.1
    COMMAND gzip -9nf ${_out}/man/velmora.1
    COMMAND ${CMAKE_COMMAND} -E copy ${_out}/changelog ${_out}/doc/changelog
    COMMAND gzip -9nf ${_out}/doc/changelog
    DEPENDS ${_out}/velmora.1 ${_out}/changelog
    VERBATIM)

add_custom_target(velmora_desktop_files ALL
    DEPENDS ${_desktop} ${_metainfo} ${_icons} ${_out}/man/velmora.1.gz ${_out}/doc/changelog.gz)

install(FILES ${_desktop} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${_out}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${_out}/man/velmora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_dist}/velmora.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME velmora)
# Named after the package, not the project: that is where Debian looks.
install(FILES ${_out}/doc/copyright ${_out}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora developers")
set(CPACK_PACKAGE_CONTACT "${VELMORA_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VELMORA_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drive speed tester that bypasses the page cache")
set(CPACK_PACKAGE_DESCRIPTION [=[
Velmora measures how fast a drive really writes and reads. It writes one
large test file into a folder on the drive, reads it back, checks every
4096-byte page and deletes the file. It reports the write and read rates,
whether the drive's write cache filled up during the test, whether the
numbers can be trusted (page cache bypassed, no buffering layer in between)
and how many pages came back wrong, which also unmasks counterfeit drives.

The window shows two level meters and two speed graphs and keeps a history
of results; the command line measures, lists drives and checks the program
itself without a window.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
