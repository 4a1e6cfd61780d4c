# The Debian package: cpack -G DEB in the build directory.
set(CPACK_PACKAGE_NAME "kestrelon-groups")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Kestrelon")
set(CPACK_PACKAGE_CONTACT "Kestrelon maintainers <maintainers@kestrelon.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "agent group administration for a Kestrelon server installation")
set(CPACK_PACKAGE_DESCRIPTION
  "kestrelon-groups lists, creates and deletes the agent groups of a Kestrelon\n\
server installation and moves agents between them, through the installation's\n\
database daemon and its directory tree. kestrelon-dbd is a SQLite-backed\n\
database daemon that serves the same socket protocol.")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The runtime libraries (libsqlite3-0, libssl3, libsimdjson, libstdc++6,
# libc6) are found by dpkg-shlibdeps from the linked shared objects.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# useradd and groupadd for the service account.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, sqlite3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_CURRENT_LIST_DIR}/postinst;${CMAKE_CURRENT_LIST_DIR}/prerm;${CMAKE_CURRENT_LIST_DIR}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
