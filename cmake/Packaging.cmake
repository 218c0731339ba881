# The Debian package. Its library dependencies are read from the installed
# binary by dpkg-shlibdeps, so they follow whatever Qt the build linked. The
# fonts are added by hand because nothing links them: the window is laid out
# with DejaVu Sans Condensed, which Debian ships in fonts-dejavu-extra on top
# of the core DejaVu faces.
set(TERVANE_PACKAGE_MAINTAINER "The Tervane developers <maintainers@tervane.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tervane)
set(CPACK_PACKAGE_VENDOR "The Tervane developers")
set(CPACK_PACKAGE_CONTACT "${TERVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial terminal for talking to a device over a serial line")
set(CPACK_PACKAGE_DESCRIPTION
    "Tervane is a small desktop serial terminal for the bench. The user picks a\n"
    "port (COM1 to COM16, each mappable to any tty such as a USB adapter) and the\n"
    "line settings, opens the connection, sends one-line commands and watches\n"
    "what the device sends in a scrolling text area. A status panel shows the\n"
    "port state, the line settings in force and the last line error.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# The stripped binary goes into the package; the build tree keeps its symbols.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TERVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps' result is appended to this.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-dejavu-extra")

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
