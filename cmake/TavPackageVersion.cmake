# The version of the Debian packages: the program's version with the
# commit the build comes from as a snapshot of it, and the Debian revision
# 1, so that two builds of different commits never share a version and a
# later one upgrades an earlier one:
#
#   3.15.0+git20261228.183347.988.f3eb28f-1
#
# the commit's time in UTC, the count of commits up to it and its hash. The
# commit's own time orders the builds first, as a shallow clone (which
# cannot count the commits before it) knows it too; the count orders the
# commits of one second (a rebase gives all it rewrites the same time). A
# snapshot sorts above the release 3.15.0 itself and above the builds of
# the form 3.15.0-1+git..., which named the commit in the revision.
# Outside a Git tree the version is 3.15.0-1.
#
# As a script it prints the version of one commit (the test of the
# packages compares two):
#
#   cmake -DTAV_SOURCE_DIR=DIR -DTAV_COMMIT=REV -DTAV_VERSION=3.15.0 -P cmake/TavPackageVersion.cmake

# tav_package_version(<out-version> <out-commit> <out-date> SOURCE_DIR VERSION [COMMIT])
# sets <out-version> to the package version, <out-commit> to the full hash
# (empty outside Git) and <out-date> to the commit's time in the form of a
# Debian changelog (RFC 5322; outside Git a fixed one).
function(tav_package_version out_version out_commit out_date source_dir version)
  set(commit HEAD)
  if(ARGC GREATER 5)
    set(commit "${ARGV5}")
  endif()
  find_program(TAV_GIT git)
  set(hash "")
  if(TAV_GIT)
    execute_process(COMMAND ${TAV_GIT} -C "${source_dir}" log -1 --no-show-signature "--format=%H %ct" "${commit}" --
                    OUTPUT_VARIABLE line ERROR_QUIET RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT failed AND line MATCHES "^([0-9a-f]+) ([0-9]+)$")
      set(hash "${CMAKE_MATCH_1}")
      set(seconds "${CMAKE_MATCH_2}")
      execute_process(COMMAND ${TAV_GIT} -C "${source_dir}" rev-list --count "${commit}" --
                      OUTPUT_VARIABLE count ERROR_QUIET RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(failed OR NOT count MATCHES "^[0-9]+$")
        set(count 0)
      endif()
    endif()
  endif()
  if(hash STREQUAL "")
    set(${out_version} "${version}-1" PARENT_SCOPE)
    set(${out_commit} "" PARENT_SCOPE)
    set(${out_date} "Sat, 19 Dec 2026 18:00:00 +0000" PARENT_SCOPE)
    return()
  endif()
  # The commit's time in UTC, from its seconds (CMake formats only the
  # present time or a file's, so the calendar is computed here).
  math(EXPR days "${seconds} / 86400")
  math(EXPR rest "${seconds} % 86400")
  math(EXPR hour "${rest} / 3600")
  math(EXPR minute "(${rest} % 3600) / 60")
  math(EXPR second "${rest} % 60")
  math(EXPR weekday "(${days} + 4) % 7")  # 1 January 1970 was a Thursday
  # Civil date from days since the epoch (H. Hinnant's algorithm).
  math(EXPR z "${days} + 719468")
  math(EXPR era "${z} / 146097")
  math(EXPR doe "${z} - ${era} * 146097")
  math(EXPR yoe "(${doe} - ${doe} / 1460 + ${doe} / 36524 - ${doe} / 146096) / 365")
  math(EXPR doy "${doe} - (365 * ${yoe} + ${yoe} / 4 - ${yoe} / 100)")
  math(EXPR mp "(5 * ${doy} + 2) / 153")
  math(EXPR day "${doy} - (153 * ${mp} + 2) / 5 + 1")
  if(mp LESS 10)
    math(EXPR month "${mp} + 3")
  else()
    math(EXPR month "${mp} - 9")
  endif()
  math(EXPR year "${yoe} + ${era} * 400")
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} + 1")
  endif()
  foreach(part month day hour minute second)
    if(${part} LESS 10)
      set(${part} "0${${part}}")
    endif()
  endforeach()
  string(SUBSTRING "${hash}" 0 7 short)
  set(${out_version} "${version}+git${year}${month}${day}.${hour}${minute}${second}.${count}.${short}-1" PARENT_SCOPE)
  set(${out_commit} "${hash}" PARENT_SCOPE)
  set(names_of_days Sun Mon Tue Wed Thu Fri Sat)
  set(names_of_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET names_of_days ${weekday} day_name)
  math(EXPR month_index "${month} - 1")
  list(GET names_of_months ${month_index} month_name)
  set(${out_date} "${day_name}, ${day} ${month_name} ${year} ${hour}:${minute}:${second} +0000" PARENT_SCOPE)
endfunction()

# The changelog of a build: above the release's entries (changelog.in), an
# entry for each package that can be built since the release's entry, newest
# first, each listing only what is new since the package before it: a
# package is the build of a commit on the first-parent line (the line the
# branch itself moved along, one commit or one merge at a time), and the
# package before it is the build of that commit's first parent. So this
# build's entry holds what its own commit brought (a merge: the subjects of
# the merged commits, merges left out), and apt-listchanges or
# dpkg-parsechangelog --since <installed version> show exactly what is new
# since the build installed. The first entry also names the build's commit.
# A commit whose time is not later than the commit above it (a clock set
# back, a rebase that gives all it rewrites one time), or not later than
# the commit that wrote the release's entry, is no package before that one:
# its items join the entry above, so the versions and dates descend down to
# the release's entry. Entries are signed by the maintainer with the
# commit's time, the release's entry with the time of the commit that
# wrote it.
function(tav_package_changelog source_dir template output maintainer version commit date)
  file(READ "${template}" release)
  string(REPLACE "@TAV_PACKAGE_MAINTAINER@" "${maintainer}" release "${release}")
  if(commit STREQUAL "")
    file(WRITE "${output}" "tav (${version}) bookworm; urgency=medium\n\n  * Built outside a Git tree.\n\n"
               " -- ${maintainer}  ${date}\n\n${release}")
    return()
  endif()
  find_program(TAV_GIT git)
  string(REGEX REPLACE "[+-].*$" "" release_version "${version}")
  file(RELATIVE_PATH template_path "${source_dir}" "${template}")
  execute_process(COMMAND ${TAV_GIT} -C "${source_dir}" log -1 --no-show-signature --format=%H "${commit}" --
                          "${template_path}"
                  OUTPUT_VARIABLE since ERROR_QUIET RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(line "")
  set(release_seconds 0)
  if(NOT failed AND since MATCHES "^[0-9a-f]+$")
    # The release's entry is the build of the commit that wrote it: it is
    # dated by that commit's time, and no entry above it is older.
    execute_process(COMMAND ${TAV_GIT} -C "${source_dir}" log -1 --no-show-signature --format=%ct "${since}" --
                    OUTPUT_VARIABLE release_seconds ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT release_seconds MATCHES "^[0-9]+$")
      set(release_seconds 0)
    endif()
    tav_package_version(release_package release_commit release_date "${source_dir}" "${release_version}" "${since}")
    string(REGEX REPLACE "\n -- ([^\n]*)  [^\n]*\n*$" "\n -- \\1  ${release_date}\n" release "${release}")
    execute_process(COMMAND ${TAV_GIT} -C "${source_dir}" log --first-parent --no-show-signature "--format=%H %ct"
                            "${since}..${commit}" --
                    OUTPUT_VARIABLE line ERROR_QUIET RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(failed)
      set(line "")
    endif()
  endif()
  string(REPLACE "\n" ";" packages "${line}")
  set(entries "")
  set(entry_head "")
  set(entry_items "  * Built from commit ${commit}.\n")
  set(entry_sign " -- ${maintainer}  ${date}")
  set(above_seconds "")
  foreach(package IN LISTS packages)
    if(NOT package MATCHES "^([0-9a-f]+) ([0-9]+)$")
      continue()
    endif()
    set(hash "${CMAKE_MATCH_1}")
    set(seconds "${CMAKE_MATCH_2}")
    # The subjects the commit brought over its first parent, since the
    # release's entry.
    execute_process(COMMAND ${TAV_GIT} -C "${source_dir}" log --no-merges --no-show-signature "--format=%w(78,2,4)* %s"
                            "${hash}^1..${hash}" "^${since}" --
                    OUTPUT_VARIABLE items ERROR_QUIET RESULT_VARIABLE failed)
    if(failed OR items STREQUAL "")
      execute_process(COMMAND ${TAV_GIT} -C "${source_dir}" log -1 --no-show-signature "--format=%w(78,2,4)* %s"
                              "${hash}" --
                      OUTPUT_VARIABLE items ERROR_QUIET)
    endif()
    if(entry_head STREQUAL "")
      # This build's own entry.
      set(entry_head "tav (${version}) bookworm; urgency=medium")
      string(APPEND entry_items "${items}")
    elseif(seconds LESS above_seconds AND seconds GREATER release_seconds)
      string(APPEND entries "${entry_head}\n\n${entry_items}\n${entry_sign}\n\n")
      tav_package_version(package_version package_commit package_date "${source_dir}" "${release_version}" "${hash}")
      set(entry_head "tav (${package_version}) bookworm; urgency=medium")
      set(entry_items "${items}")
      set(entry_sign " -- ${maintainer}  ${package_date}")
    else()
      string(APPEND entry_items "${items}")
    endif()
    set(above_seconds "${seconds}")
  endforeach()
  if(entry_head STREQUAL "")
    set(entry_head "tav (${version}) bookworm; urgency=medium")
  endif()
  string(APPEND entries "${entry_head}\n\n${entry_items}\n${entry_sign}\n\n")
  file(WRITE "${output}" "${entries}${release}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED TAV_COMMIT)
    set(TAV_COMMIT HEAD)
  endif()
  tav_package_version(version commit date "${TAV_SOURCE_DIR}" "${TAV_VERSION}" "${TAV_COMMIT}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${version}")
endif()
