# The install layout and the Debian package (cmake --install, cpack -G DEB).
#
#   <prefix>/bin                  tavserver, tavserver-stop, tavdbsetup, tavconfig,
#                                 tav-workstation, tav-password-hash
#   <prefix>/lib...               libkxsys.so, libvelmix.so (with their SONAME)
#   <prefix>/include/kxsys        the KxSys C interface
#   <prefix>/share/tav/db         the installer's SQL scripts
#   <prefix>/share/tav/preambles  the default preamble texts
#   <prefix>/lib/systemd/system   tavserver.service
#   /etc/tav                      TavServer.ini.example
#
# The package's maintainer scripts (server/debian/) make /var/lib/tav,
# /var/log/tav and /etc/tav/TavServer.ini. Nothing of the tests, benchmarks,
# fuzz targets or stand-ins is installed.
set_target_properties(tav_kxsys tav_velmix PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

install(TARGETS tavserver tavserver-stop tavdbsetup tavconfig tav-workstation tav-password-hash
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tav_kxsys tav_velmix
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/kxsys/include/kxsys
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/db-setup/scripts/
  DESTINATION ${TAV_INSTALL_DATADIR}/db FILES_MATCHING PATTERN "*.sql" PATTERN "README.md")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/server/preambles/
  DESTINATION ${TAV_INSTALL_DATADIR}/preambles FILES_MATCHING PATTERN "*.txt")
install(FILES ${CMAKE_SOURCE_DIR}/server/TavServer.ini.example DESTINATION /etc/tav)
# The unit names the program under the prefix the installation is made
# with (a package's prefix may differ from the build's).
install(CODE "
  set(TAV_UNIT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/server/tavserver.service.in\"
                 \"${CMAKE_BINARY_DIR}/install/tavserver.service\" @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/install/tavserver.service DESTINATION lib/systemd/system)

# The Debian package: its dependencies are the shared libraries the programs
# link (found by dpkg-shlibdeps), plus the PostgreSQL ODBC driver, which the
# driver manager loads at run time, and adduser for the service user.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TAV participant installation <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TavServer, KxSys, VelmixDLL, TavDbSetup and TavConfig")
set(CPACK_PACKAGE_DESCRIPTION "${PROJECT_DESCRIPTION}: the server, its stop command, the database installer, the configuration tool, the operator workstation and the two shared libraries.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, odbc-postgresql")
if(TAV_LINKER_PACKS_RELOCS)
  # Packed relocations need the loader of glibc 2.36 (GLIBC_ABI_DT_RELR),
  # which the symbols files dpkg-shlibdeps reads do not name.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libc6 (>= 2.36)")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/server/debian/conffiles
  ${CMAKE_SOURCE_DIR}/server/debian/postinst
  ${CMAKE_SOURCE_DIR}/server/debian/prerm
  ${CMAKE_SOURCE_DIR}/server/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
