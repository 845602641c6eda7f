# `make package` (cpack -G DEB): one Debian package with both programs, the
# man pages, the README and the licence, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tollnote)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tollnote developers")
set(CPACK_PACKAGE_CONTACT "The Tollnote developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "paid EALL messages: a Pc-Express BBS door for Linux")
set(CPACK_PACKAGE_DESCRIPTION "Tollnote is a door for the Pc-Express bulletin-board system. The BBS starts
it for one caller on one node; the caller posts one message to all users
into the conference's message base and pays for it with upload-byte
credit. The package holds the door (tollnote), the sysop tool
tollnote-msgbase and their manual pages.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies (libc6, libstdc++6, libgcc-s1) as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "lrzsz")
set(CPACK_STRIP_FILES ON)
include(CPack)
