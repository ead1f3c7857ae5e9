# The Debian package: `cpack -G DEB` in the build folder. Its dependencies are the libraries the
# binaries link, as dpkg-shlibdeps names their packages, and the font textdemo-content reads.

set(TEXTDEMO_PACKAGE_MAINTAINER "textdemo developers <textdemo@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME textdemo)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${TEXTDEMO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time demo in colour text cells, in step with its music")
# The synopsis above is the first line of the Description field; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"textdemo is a real-time audio-visual demo drawn entirely in colour text mode:
80x50 cells of shade characters standing in for pixels, timed by a tracker
module. Eight parts follow the music: a tall title picture, a wobbling picture
with a sliding logo, water ripples, a texture-mapped tunnel, a flight over a
shaded landscape, and a fire that burns the credits. Every picture and every
note is made by its own code.
.
It plays in a window of its own or in a terminal, locally or over SSH, and runs
headless and deterministic for tests and outside tools.")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
set(CPACK_STRIP_FILES ON)
# Directories as Debian has them whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Debian keeps games in /usr/games and manual pages and changelogs gzipped; a plain install
# leaves them as they are.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/debian_layout.cmake")

include(CPack)
