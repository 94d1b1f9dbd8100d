# The Debian package `zqhost`, made by `cpack -G DEB` from the install rules (the package preset:
# prefix /usr, optimised). Its dependencies are computed from the binaries by dpkg-shlibdeps; its
# maintainer scripts make the service's user and state folder and take them away on purge.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zqhost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host tool and Redfish service for the chassis-features expert")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "zqhost loads the chassis-features expert by its export and shows and
switches the chassis' lights; zqhost serve serves them as a Redfish service with metrics for
Prometheus. The package holds the plug-in, its platform library with the simulated machine, the
systemd unit zqhost-serve.service (neither enabled nor started) and the udev rule for LED-class
devices.")
set(ZQ_PACKAGE_MAINTAINER "zqhost developers <zqhost@localhost>" CACHE STRING "The package's Maintainer field")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZQ_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libzqplatform.so is found in the package's own private folder, not among the system's libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${ZQ_PRIVATE_LIBDIR})
# The maintainer scripts use useradd, groupadd, userdel and groupdel.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
