# Where `cmake --install` puts the program, and the Debian package CPack makes of it.
include(GNUInstallDirs)

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/quorvel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvel)
# The emulation files install themselves (emulations/CMakeLists.txt) into share/quorvel/.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
# A pre-release (2.4B2) is 2.4~b2: the tilde sorts it before 2.4 in Debian's order.
string(REGEX REPLACE "^([0-9.]+)([A-Za-z])" "\\1~\\2" CPACK_PACKAGE_VERSION ${QUORVEL_VERSION_TEXT})
string(TOLOWER ${CPACK_PACKAGE_VERSION} CPACK_PACKAGE_VERSION)
set(CPACK_PACKAGE_CONTACT "QUORVEL developers <quorvel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen serial-line communications program")
set(CPACK_PACKAGE_DESCRIPTION
    "A terminal for serial lines, modems and network links, with capture and printing,\
 emulation files, XMODEM and ASCII transfers, a script language, auto-dial and host mode.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# What the binary links (readelf -d): the C library, ncursesw with its terminfo library,
# libtelnet and libcrypt; the C++ runtime is in the binary, except in a sanitizer build.
# ncurses-term brings terminfo for more terminal types.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libncursesw6 (>= 6), libtinfo6 (>= 6), libtelnet2, libcrypt1")
if(NOT QUORVEL_STATIC_CXX_RUNTIME)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libstdc++6 (>= 12), libgcc-s1")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ncurses-term")
include(CPack)
