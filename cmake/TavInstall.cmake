# The install layout and the Debian packages (cmake --install, cpack -G DEB),
# in two components: runtime (the package tav) and dev (tav-dev).
#
#   <prefix>/bin                  tavserver, tavserver-stop, tavdbsetup, tavconfig,
#                                 tav-workstation, tav-password-hash, tav-first-admin
#   <prefix>/lib...               libkxsys.so.N, libvelmix.so.N (runtime);
#                                 the unversioned libkxsys.so, libvelmix.so (dev)
#   <prefix>/include/kxsys        the KxSys C interface (dev)
#   <prefix>/share/tav/db         the installer's SQL scripts
#   <prefix>/share/tav/preambles  the default preamble texts
#   <prefix>/share/tav            odbc.ini.example, a data source as the server expects it
#   <prefix>/share/doc/<package>  copyright, changelog.Debian.gz (its first entry
#                                 the build's version), README.md and docs/*.md
#                                 for tav
#   <prefix>/share/man/man1, man8 the programs' manual pages, gzip-compressed
#   <prefix>/share/man/man5       TavServer.ini.5: the settings file's keys
#   <prefix>/lib/systemd/system   tavserver.service
#   <prefix>/lib/tmpfiles.d       tav.conf: the age after which day logs go
#   /etc/tav                      TavServer.ini.example
#
# The package's maintainer scripts (server/debian/) make /var/lib/tav,
# /var/log/tav and /etc/tav/TavServer.ini. Nothing of the tests, benchmarks,
# fuzz targets or stand-ins is installed.
set_target_properties(tav_kxsys tav_velmix PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME runtime)
set(TAV_INSTALLED_PROGRAMS tavserver tavserver-stop tavdbsetup tavconfig tav-workstation tav-password-hash tav-first-admin)
install(TARGETS ${TAV_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tav_kxsys tav_velmix
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT dev)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/kxsys/include/kxsys
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/db-setup/scripts/
  DESTINATION ${TAV_INSTALL_DATADIR}/db FILES_MATCHING PATTERN "*.sql" PATTERN "README.md")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/server/preambles/
  DESTINATION ${TAV_INSTALL_DATADIR}/preambles FILES_MATCHING PATTERN "*.txt")
install(FILES ${CMAKE_SOURCE_DIR}/server/odbc.ini.example DESTINATION ${TAV_INSTALL_DATADIR})
install(FILES ${CMAKE_SOURCE_DIR}/server/TavServer.ini.example DESTINATION /etc/tav)

# Who answers for the packages: the Maintainer field and the changelog's
# signature. Debian's own DEBFULLNAME and DEBEMAIL give it when set.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(tav_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  string(STRIP "${tav_default_maintainer}" tav_default_maintainer)
else()
  set(tav_default_maintainer "TAV developers <tav@example.org>")
endif()
set(TAV_PACKAGE_MAINTAINER "${tav_default_maintainer}" CACHE STRING
    "Maintainer of the Debian packages (\"Name <address>\")")
# Every package carries the copyright file and the changelog, compressed as
# Debian wants it (gzip -9n: no name or time stamp, so the same bytes each
# build). The changelog's first entry is the build's own version
# (cmake/TavPackageVersion.cmake), written when the packages are made; a
# version with a Debian revision names it changelog.Debian.gz.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
# The rows of tavserver's exit codes as the table of docs/log.md has them
# (between its marks "<!-- tavserver exit codes" and
# "<!-- /tavserver exit codes -->"), in the form of a manual page: one table
# for the log's page and tavserver(8).
function(tav_exit_codes_roff readme out_var)
  file(READ "${readme}" text)
  string(FIND "${text}" "<!-- tavserver exit codes" begin)
  string(FIND "${text}" "<!-- /tavserver exit codes -->" end)
  if(begin LESS 0 OR end LESS begin)
    message(FATAL_ERROR "${readme} has no table of tavserver's exit codes between its marks")
  endif()
  math(EXPR length "${end} - ${begin}")
  string(SUBSTRING "${text}" ${begin} ${length} table)
  # The rows become a list: what a list would take apart is set aside first.
  string(REPLACE ";" "@semicolon@" table "${table}")
  string(REPLACE "[" "@open@" table "${table}")
  string(REPLACE "]" "@close@" table "${table}")
  string(REPLACE "\n" ";" lines "${table}")
  set(roff "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^\\| *([^|]*[^| ]) *\\| *(.*[^ ]) *\\|$")
      continue()
    endif()
    set(code "${CMAKE_MATCH_1}")
    set(meaning "${CMAKE_MATCH_2}")
    if(code STREQUAL "exit code" OR code MATCHES "^-+$")
      continue()
    endif()
    foreach(part code meaning)
      string(REPLACE "\\" "\\e" ${part} "${${part}}")
      # A code span in bold, its minus signs as such.
      while(${part} MATCHES "`([^`]*)`")
        string(REPLACE "-" "\\-" span "${CMAKE_MATCH_1}")
        string(REPLACE "`${CMAKE_MATCH_1}`" "\\fB${span}\\fR" ${part} "${${part}}")
      endwhile()
    endforeach()
    string(APPEND roff ".TP\n.B ${code}\n\\&${meaning}\n")
  endforeach()
  string(REPLACE "@semicolon@" ";" roff "${roff}")
  string(REPLACE "@open@" "[" roff "${roff}")
  string(REPLACE "@close@" "]" roff "${roff}")
  string(REGEX REPLACE "\n$" "" roff "${roff}")
  set(${out_var} "${roff}" PARENT_SCOPE)
endfunction()

# The manual pages of the seven programs and of the settings file,
# compressed the same way; tavserver(8) with the exit codes of docs/log.md.
set(tav_man_pages tavserver.8 tavserver-stop.8 tavdbsetup.8 tavconfig.8 tav-first-admin.8 tav-workstation.1
    tav-password-hash.1 TavServer.ini.5)
tav_exit_codes_roff(${CMAKE_SOURCE_DIR}/docs/log.md TAV_EXIT_CODES)
configure_file(${CMAKE_SOURCE_DIR}/server/debian/man/tavserver.8 ${CMAKE_BINARY_DIR}/install/man/tavserver.8 @ONLY)
foreach(page IN LISTS tav_man_pages)
  set(source ${CMAKE_SOURCE_DIR}/server/debian/man/${page})
  if(EXISTS ${CMAKE_BINARY_DIR}/install/man/${page})
    set(source ${CMAKE_BINARY_DIR}/install/man/${page})
  endif()
  execute_process(COMMAND gzip -9nc INPUT_FILE ${source}
                  OUTPUT_FILE ${CMAKE_BINARY_DIR}/install/${page}.gz COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${CMAKE_BINARY_DIR}/install/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
foreach(page IN LISTS tav_man_pages)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/server/debian/man/${page})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/log.md)
# The README and its pages, as the tree has them, so that the README's links
# to docs/ hold on the server too.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tav)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tav/docs
  FILES_MATCHING PATTERN "*.md")
# The day logs are removed a set time after their last write by the daily
# clean-up of systemd-tmpfiles.
install(FILES ${CMAKE_SOURCE_DIR}/server/debian/tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME tav.conf)
set(tav_components runtime dev)
set(tav_packages tav tav-dev)
foreach(component package IN ZIP_LISTS tav_components tav_packages)
  install(CODE "
    include(\"${CMAKE_SOURCE_DIR}/cmake/TavPackageVersion.cmake\")
    tav_package_version(version commit date \"${CMAKE_SOURCE_DIR}\" \"${PROJECT_VERSION}\")
    tav_package_changelog(\"${CMAKE_SOURCE_DIR}\" \"${CMAKE_SOURCE_DIR}/server/debian/changelog.in\"
                          \"${CMAKE_BINARY_DIR}/install/changelog\"
                          \"${TAV_PACKAGE_MAINTAINER}\" \"\${version}\" \"\${commit}\" \"\${date}\")
    execute_process(COMMAND gzip -9nc INPUT_FILE \"${CMAKE_BINARY_DIR}/install/changelog\"
                    OUTPUT_FILE \"${CMAKE_BINARY_DIR}/install/changelog.Debian.gz\" COMMAND_ERROR_IS_FATAL ANY)
  " COMPONENT ${component})
  install(FILES ${CMAKE_SOURCE_DIR}/server/debian/copyright ${CMAKE_BINARY_DIR}/install/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
# The unit names the program under the prefix the installation is made
# with (a package's prefix may differ from the build's).
install(CODE "
  set(TAV_UNIT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/server/tavserver.service.in\"
                 \"${CMAKE_BINARY_DIR}/install/tavserver.service\" @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/install/tavserver.service DESTINATION lib/systemd/system)

# The Debian packages. tav: the programs, the runtime libraries and the
# data; its dependencies are the shared libraries the programs link (found
# by dpkg-shlibdeps), plus the PostgreSQL ODBC driver, which the driver
# manager loads at run time, adduser for the service user and
# init-system-helpers for deb-systemd-helper. Its shlibs file and the
# ldconfig trigger serve the two libraries. tav-dev: the KxSys C interface
# and the unversioned links a program is linked with.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_PACKAGE_NAME tav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Debian revision names the build's commit (cmake/TavPackageVersion.cmake);
# cpack computes it when it runs, as tav-dev's dependency on that version.
set(CPACK_TAV_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/TavCPackProject.cmake)
set(CPACK_PACKAGE_CONTACT "${TAV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME tav)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION misc)
# Each package's description has a synopsis of its own: the first line of
# its text. (CPack puts the project's summary above a component's text
# unless the summary is CPack's own default, which it then leaves out.)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "participant server of the TAV electronic agreements centre
${PROJECT_DESCRIPTION}:
TavServer, KxSys, VelmixDLL, TavDbSetup and TavConfig. The server, its stop
command, the database installer, the configuration tool, the first
administrator's command, the operator workstation and the two shared
libraries.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "adduser, odbc-postgresql, init-system-helpers (>= 1.54)")
if(TAV_LINKER_PACKS_RELOCS)
  # Packed relocations need the loader of glibc 2.36 (GLIBC_ABI_DT_RELR),
  # which the symbols files dpkg-shlibdeps reads do not name: a
  # package-local shlibs file (debian/shlibs.local of the staging folder,
  # which dpkg-shlibdeps reads before the symbols files and CPack removes
  # afterwards) gives the libraries of glibc that version, so libc6 is
  # named once.
  install(CODE "
    if(\"\$ENV{DESTDIR}\" MATCHES \"/_CPack_Packages/\")
      file(WRITE \"\$ENV{DESTDIR}/debian/shlibs.local\"
        \"libc 6 libc6 (>= 2.36)\\nlibm 6 libc6 (>= 2.36)\\nlibpthread 0 libc6 (>= 2.36)\\nlibdl 2 libc6 (>= 2.36)\\nlibrt 1 libc6 (>= 2.36)\\nld-linux-x86-64 2 libc6 (>= 2.36)\\n\")
    endif()
  " COMPONENT runtime)
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/server/debian/conffiles
  ${CMAKE_SOURCE_DIR}/server/debian/triggers
  ${CMAKE_SOURCE_DIR}/server/debian/postinst
  ${CMAKE_SOURCE_DIR}/server/debian/prerm
  ${CMAKE_SOURCE_DIR}/server/debian/postrm)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME tav-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "development files of the TAV libraries KxSys and VelmixDLL
The C interface of KxSys and the development links of libkxsys and
libvelmix, for programs built against the libraries of the package tav.")
set(CPACK_STRIP_FILES ON)
include(CPack)
