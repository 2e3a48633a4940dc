# The web configuration (DRIFT_BUILD_WEB, configured with emcmake; make web):
# only what the page needs. The build-time generators (the VGA font table, the
# document block, the built-in song) cannot run as WebAssembly at build time:
# they come from a native build folder, DRIFT_NATIVE_BUILD_DIR, which make web
# builds them in first.
if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "DRIFT_BUILD_WEB needs Emscripten's toolchain: configure with emcmake cmake (make web)")
endif()
set(DRIFT_NATIVE_BUILD_DIR "" CACHE PATH "A native build folder whose mkfont, mkdocblock and songc the web build runs")
foreach(_tool mkfont mkdocblock songc)
  set(_path ${DRIFT_NATIVE_BUILD_DIR}/tools/${_tool}/${_tool})
  if(NOT EXISTS ${_path})
    message(FATAL_ERROR "${_path} not found: build it in the native build folder first "
                        "(cmake --build ${DRIFT_NATIVE_BUILD_DIR} --target ${_tool}), as make web does")
  endif()
  add_executable(${_tool} IMPORTED)
  set_target_properties(${_tool} PROPERTIES IMPORTED_LOCATION ${_path})
endforeach()

# Exceptions end a run (the program's exit); WebAssembly's own are the
# smallest and fastest.
add_compile_options(-fwasm-exceptions)
add_link_options(-fwasm-exceptions)

set(DRIFT_VGA_FONT_TTF /usr/share/fonts/pc/Px_IBM_VGA8.ttf CACHE FILEPATH
    "Outline recreation of the IBM VGA 8x16 ROM font the font table is rendered from")
add_custom_command(
  OUTPUT ${DRIFT_GENERATED_DIR}/vga_font.cpp
  COMMAND mkfont ${DRIFT_VGA_FONT_TTF} ${DRIFT_GENERATED_DIR}/vga_font.cpp
  DEPENDS ${DRIFT_NATIVE_BUILD_DIR}/tools/mkfont/mkfont ${DRIFT_VGA_FONT_TTF}
  VERBATIM)
add_library(drift_vga_font STATIC ${DRIFT_GENERATED_DIR}/vga_font.cpp)
target_include_directories(drift_vga_font PUBLIC ${PROJECT_SOURCE_DIR}/src/machine)

add_subdirectory(src/chipclock)
add_subdirectory(src/files)
add_subdirectory(src/text)
add_subdirectory(src/songcheck)
add_subdirectory(src/songlib)
add_subdirectory(src/docconv)
add_subdirectory(src/keys)
add_subdirectory(src/programdata)
add_subdirectory(data)
add_subdirectory(src/viewer)
add_subdirectory(src/player)
add_subdirectory(src/platform)
add_subdirectory(src/machine)
add_subdirectory(src/intro)
add_subdirectory(src/runcore)
add_subdirectory(src/web)

# What runs only when a run starts or a file is opened (the song compiler
# and validator, the document and plain text readers, key scripts) is built
# for size; the emulated machine, the program and the chip stay built for
# speed.
foreach(_target drift_songlib drift_songcheck drift_intro drift_docconv drift_files)
  target_compile_options(${_target} PRIVATE -Oz)
endforeach()
