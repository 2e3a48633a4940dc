# make dist: the release folder DIST_DIR/drift-VERSION/ and its .zip, for DOS
# users and static web hosts alike:
#
#   DRIFT.COM     the DOS program
#   README.TXT    for DOS users: code page 437, CR LF (dist/README.TXT.txt)
#   LICENSE       the licence, CR LF
#   page/         the web page, ready for any static host
#   examples/     the document, exit message and song sources (data/)
#
# Run with cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DDIST_DIR=... -P dist.cmake
# after the build has made DRIFT.COM, README.TXT and mkdostext, and make web
# the page beside drift-pack. The folder is made beside its place and renamed
# into it when whole; a missing piece leaves the last release as it was.
foreach(_var BUILD_DIR SOURCE_DIR DIST_DIR)
  if(NOT ${_var})
    message(FATAL_ERROR "dist.cmake: -D${_var}=... is required")
  endif()
endforeach()
file(STRINGS "${BUILD_DIR}/CMakeCache.txt" _version REGEX "^CMAKE_PROJECT_VERSION:")
string(REGEX REPLACE "^[^=]*=" "" _version "${_version}")
if(NOT _version)
  message(FATAL_ERROR "${BUILD_DIR}/CMakeCache.txt: no project version; configure the build first")
endif()

set(_name drift-${_version})
set(_page "${BUILD_DIR}/tools/drift-pack/page")
set(_pieces
    "${BUILD_DIR}/src/platform/dos/DRIFT.COM" "${BUILD_DIR}/packaging/README.TXT" "${BUILD_DIR}/tools/mkdostext/mkdostext")
foreach(_file index.html page.js sound-worklet.js drift.js drift.wasm intro.json)
  list(APPEND _pieces "${_page}/${_file}")
endforeach()
foreach(_piece IN LISTS _pieces)
  if(NOT EXISTS "${_piece}")
    message(FATAL_ERROR "${_piece}: missing; make dist builds it (the page: make web)")
  endif()
endforeach()

set(_new "${DIST_DIR}/.${_name}.new")
file(REMOVE_RECURSE "${_new}")
file(MAKE_DIRECTORY "${_new}/${_name}/examples")
set(_mode FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY "${BUILD_DIR}/src/platform/dos/DRIFT.COM" "${BUILD_DIR}/packaging/README.TXT"
     DESTINATION "${_new}/${_name}" ${_mode})
file(COPY "${_page}/" DESTINATION "${_new}/${_name}/page" ${_mode})
file(COPY "${SOURCE_DIR}/data/document.txt" "${SOURCE_DIR}/data/message.txt" "${SOURCE_DIR}/data/song.dsong"
     DESTINATION "${_new}/${_name}/examples" ${_mode})
execute_process(COMMAND "${BUILD_DIR}/tools/mkdostext/mkdostext" "${SOURCE_DIR}/LICENSE" "${_new}/${_name}/LICENSE"
                RESULT_VARIABLE _failed)
if(_failed)
  message(FATAL_ERROR "LICENSE: cannot be written for DOS")
endif()
# The zip holds the folder; every file dated as the release's source is.
execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%cd "--date=format:%Y-%m-%d %H:%M:%S"
                OUTPUT_VARIABLE _date
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(_mtime)
if(_date)
  set(_mtime "--mtime=${_date}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${_name}.zip" --format=zip ${_mtime} "${_name}"
                WORKING_DIRECTORY "${_new}" RESULT_VARIABLE _failed)
if(_failed)
  message(FATAL_ERROR "${_name}.zip: cannot be written")
endif()

file(REMOVE_RECURSE "${DIST_DIR}/${_name}" "${DIST_DIR}/${_name}.zip")
file(RENAME "${_new}/${_name}" "${DIST_DIR}/${_name}")
file(RENAME "${_new}/${_name}.zip" "${DIST_DIR}/${_name}.zip")
file(REMOVE_RECURSE "${_new}")
message(STATUS "The release: ${DIST_DIR}/${_name}/ and ${DIST_DIR}/${_name}.zip")
