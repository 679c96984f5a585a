# The Debian package (scripts/package.sh): CPack's DEB generator over the install rules,
# with the runtime dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorlin-manager)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorlin manager developers")
# Who the package names as its maintainer (and in its changelog and copyright file): set it
# when packing, e.g. -DQUORLIN_PACKAGE_MAINTAINER="Jane Doe <jane@example.org>".
set(CPACK_PACKAGE_CONTACT "${QUORLIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORLIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Manager for Quorlin secure USB storage devices")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop program that initializes Quorlin secure USB storage devices,
manages their PINs, private disks, storages and key stores, encrypts files
and text through the device, updates its firmware and shows its event log.
The command-line program quorlin lists devices, encrypts and decrypts files
and copies corporate key groups onto devices.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# udevadm reloads the rule after an install (the scripts do without it when it is missing).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS udev)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# An absolute destination (QUORLIN_UDEV_RULES_DIR=/etc/...) would be written into this
# machine's folders instead of the package: stop the packing there.
set(CPACK_ERROR_ON_ABSOLUTE_INSTALL_DESTINATION ON)
# Only what the programs need at run time goes into the package.
set(CPACK_STRIP_FILES ON)
include(CPack)
