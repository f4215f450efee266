# The Debian package (tools/qx package, or cpack -G DEB in a build folder): the programs, their
# driver files and manual pages as `cmake --install` puts them, under /usr; the libraries they
# are linked with become its dependencies, found by dpkg-shlibdeps. SDL, which the window loads
# only when it opens, is not linked and so is named here (2.0.12: the oldest SDL 2 that has every
# function the window calls). Debian's own files (the copyright
# notice, the changelog) and the compressed manual pages are added in the package's staging
# folder only (pre_build.cmake), so that a plain install is left as it is.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qx)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "the qx authors")
# Whoever makes the package names themselves here (-DQX_PACKAGE_MAINTAINER="Name <address>"); the
# default names no one, at an address that can be no one's (example.org is reserved for that).
set(QX_PACKAGE_MAINTAINER "qx authors <qx-authors@example.org>" CACHE STRING
    "The Maintainer field of the Debian package: a name and an address")
set(CPACK_PACKAGE_CONTACT "${QX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QX_PACKAGE_MAINTAINER}")
# The MIT licence; the package's copyright file (copyright, in Debian's format) carries it too.
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "six small programs of a period PC: graphics demos and tools")
# The long description, below the summary line cpack puts first.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "qx is six small programs first written for a DOS PC, run on Linux:\n"
       "velaro, a self-running demo of 256 colours, giant banners and a spiral;\n"
       "tirsen, a timing test; kobrel, an I/O port tester; serie, a serial key\n"
       "sender; dinero and bralto, two saved-game patchers. The graphics programs\n"
       "draw in a window, in the terminal or headless, and can record what they\n"
       "show as an animated GIF.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET PkgConfig::SDL2)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0 (>= 2.0.12)")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/pre_build.cmake")
# What pre_build.cmake reads: it runs inside cpack, with only the CPACK_ variables.
set(CPACK_QX_PACKAGE_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(CPACK_QX_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/qx")
set(CPACK_QX_MAN_DIR "${CMAKE_INSTALL_MANDIR}")
include(CPack)
