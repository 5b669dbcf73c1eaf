# Installs the build into a fresh prefix and checks the tree as a packager
# would: the program (its --version and --help, and no path of the source or
# build folder inside it), its resources where it looks for them
# (../share/stereovane/resources from the program), the desktop entry and
# icon in their XDG places (desktop-file-validate), the AppStream metainfo
# (appstreamcli validate --no-net, with this version's release), the manual
# page (man -l, with every option of --help, the stop signals and the
# release's date), and the udev rule's match keys for every vendor ID of
# resources/glasses.json.
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -DVERSION=... -P CheckInstall.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

function(expect_file path)
  if(NOT EXISTS "${PREFIX}/${path}" OR IS_DIRECTORY "${PREFIX}/${path}")
    message(FATAL_ERROR "missing from the installed tree: ${path}")
  endif()
endfunction()

# The validators a distribution runs; without them the check cannot pass.
function(require_program variable name package)
  find_program(${variable} ${name})
  if(NOT ${variable})
    message(FATAL_ERROR "${name} is missing (Debian package ${package}; scripts/setup.sh installs it)")
  endif()
endfunction()
require_program(DESKTOP_FILE_VALIDATE desktop-file-validate desktop-file-utils)
require_program(APPSTREAMCLI appstreamcli appstream)
require_program(MAN man man-db)

# The staged program alone, as a package runs it: no resources folder named
# from outside.
unset(ENV{STEREOVANE_RESOURCES})

expect_file(bin/stereovane)
execute_process(COMMAND "${PREFIX}/bin/stereovane" --version
                RESULT_VARIABLE result OUTPUT_VARIABLE version ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT version STREQUAL "Stereovane ${VERSION}\n")
  message(FATAL_ERROR "stereovane --version: status ${result}, printed \"${version}\" ${err}")
endif()
execute_process(COMMAND "${PREFIX}/bin/stereovane" --help RESULT_VARIABLE result OUTPUT_VARIABLE help)
string(REGEX MATCHALL "(^|[ \n])--?[a-z][a-z-]*" help_options "${help}")
list(TRANSFORM help_options STRIP)
list(REMOVE_DUPLICATES help_options)
foreach(option --simulate --help -h --version)
  if(NOT option IN_LIST help_options)
    message(FATAL_ERROR "stereovane --help does not list ${option}:\n${help}")
  endif()
endforeach()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "stereovane --help: status ${result}")
endif()
# No path of the machine it was built on, in the code or in the debug
# information (the build folders live inside the source folder).
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" pattern "${SOURCE_DIR}")
file(STRINGS "${PREFIX}/bin/stereovane" leaks REGEX "${pattern}" LIMIT_COUNT 3)
if(leaks)
  message(FATAL_ERROR "the installed program carries the path ${SOURCE_DIR}: ${leaks}")
endif()
foreach(resource glasses.json en.lproj/Localizable.strings DepthAnythingV2float16.onnx RureriService-Info.plist)
  expect_file(share/stereovane/resources/${resource})
  file(SHA256 "${SOURCE_DIR}/resources/${resource}" want)
  file(SHA256 "${PREFIX}/share/stereovane/resources/${resource}" got)
  if(NOT want STREQUAL got)
    message(FATAL_ERROR "installed resource differs from the source: ${resource}")
  endif()
endforeach()
# The program finds them relative to itself.
if(NOT IS_DIRECTORY "${PREFIX}/bin/../share/stereovane/resources")
  message(FATAL_ERROR "resources are not at ../share/stereovane/resources from the program")
endif()

expect_file(share/icons/hicolor/scalable/apps/stereovane.svg)
expect_file(share/applications/stereovane.desktop)
file(STRINGS "${PREFIX}/share/applications/stereovane.desktop" desktop)
foreach(line "[Desktop Entry]" "Type=Application" "Name=Stereovane" "Exec=stereovane" "Icon=stereovane")
  list(FIND desktop "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks \"${line}\"")
  endif()
endforeach()
execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} "${PREFIX}/share/applications/stereovane.desktop"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${out}")
endif()

# The metainfo is valid and names the installed desktop entry.
set(metainfo share/metainfo/com.quorix.Stereovane.metainfo.xml)
expect_file(${metainfo})
execute_process(COMMAND ${APPSTREAMCLI} validate --no-net "${PREFIX}/${metainfo}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate: ${out}")
endif()
file(READ "${PREFIX}/${metainfo}" xml)
foreach(element "<id>com.quorix.Stereovane</id>" "<launchable type=\"desktop-id\">stereovane.desktop</launchable>"
                "<screenshot type=\"default\">" "<binary>stereovane</binary>" "<release version=\"${VERSION}\" date=\"")
  string(FIND "${xml}" "${element}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the metainfo lacks ${element}")
  endif()
endforeach()

# The manual page formats without a warning and documents every option,
# the files and the data the program sends.
set(manual share/man/man1/stereovane.1)
expect_file(${manual})
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C MANWIDTH=80 ${MAN} --warnings -l "${PREFIX}/${manual}"
                RESULT_VARIABLE result OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man -l ${manual}: status ${result}\n${warnings}")
endif()
foreach(text ${help_options} "Stereovane.log" "com.quorix.Stereovane.plist" "Rureri/Measurement" "SIGINT" "SIGTERM"
             "SIGHUP" "SIGQUIT" "STEREOVANE_RESOURCES" "AnalyticsCollectionEnabled" "GlassesUsageReportsEnabled")
  string(FIND "${page}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page does not mention ${text}")
  endif()
endforeach()
# Its footer dates the version, as the metainfo's release does.
string(REGEX MATCH "<release version=\"[^\"]*\" date=\"([0-9-]+)\"" release "${xml}")
set(release_date "${CMAKE_MATCH_1}")
if(NOT release_date MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$"
   OR NOT page MATCHES "\nStereovane ${VERSION} +${release_date} +STEREOVANE\\(1\\)")
  message(FATAL_ERROR "the manual page's footer lacks the release date \"${release_date}\" of the metainfo")
endif()

# Every rule line matches hidraw nodes of one vendor and tags them for the
# seat's user; every vendor ID of the glasses has its line.
set(rule lib/udev/rules.d/70-stereovane-glasses.rules)
expect_file(${rule})
file(STRINGS "${PREFIX}/${rule}" lines REGEX "^[^#]")
set(vendors)
foreach(line ${lines})
  string(REGEX REPLACE ", *" ";" keys "${line}")
  set(vendor "")
  set(seen_subsystem FALSE)
  set(seen_tag FALSE)
  foreach(key ${keys})
    if(key MATCHES "^ATTRS{idVendor}==\"([0-9a-f][0-9a-f][0-9a-f][0-9a-f])\"$")
      set(vendor ${CMAKE_MATCH_1})
    elseif(key STREQUAL "SUBSYSTEM==\"hidraw\"")
      set(seen_subsystem TRUE)
    elseif(key STREQUAL "TAG+=\"uaccess\"")
      set(seen_tag TRUE)
    elseif(NOT key STREQUAL "KERNEL==\"hidraw*\"")
      message(FATAL_ERROR "unexpected key in the udev rule: ${key}")
    endif()
  endforeach()
  if(vendor STREQUAL "" OR NOT seen_subsystem OR NOT seen_tag)
    message(FATAL_ERROR "incomplete udev rule: ${line}")
  endif()
  list(APPEND vendors ${vendor})
endforeach()
file(READ "${SOURCE_DIR}/resources/glasses.json" json)
string(JSON count LENGTH "${json}")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON vid GET "${json}" ${i} vid)
  math(EXPR hex "${vid}" OUTPUT_FORMAT HEXADECIMAL)
  string(TOLOWER "${hex}" hex)
  string(SUBSTRING "${hex}" 2 -1 hex)
  string(LENGTH "${hex}" length)
  while(length LESS 4)
    set(hex "0${hex}")
    string(LENGTH "${hex}" length)
  endwhile()
  list(FIND vendors "${hex}" found)
  set(matched TRUE)
  if(found EQUAL -1)
    set(matched FALSE)
  endif()
  if(NOT matched)
    message(FATAL_ERROR "no udev rule for the vendor ID ${vid} of resources/glasses.json")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
