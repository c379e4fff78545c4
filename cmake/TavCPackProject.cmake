# Read by cpack before it builds the packages: the version of this build,
# from the commit the source tree is at when the packages are made (not
# when the tree was configured).
include("${CPACK_TAV_SOURCE_DIR}/cmake/TavPackageVersion.cmake")
tav_package_version(tav_version tav_commit tav_date "${CPACK_TAV_SOURCE_DIR}" "${CPACK_PACKAGE_VERSION}")
# The snapshot goes into the upstream part, the revision after the last '-'.
string(REGEX REPLACE "-[^-]*$" "" CPACK_DEBIAN_PACKAGE_VERSION "${tav_version}")
string(REGEX REPLACE "^.*-" "" CPACK_DEBIAN_PACKAGE_RELEASE "${tav_version}")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "tav (= ${tav_version})")
