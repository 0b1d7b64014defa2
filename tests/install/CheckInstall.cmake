# cmake -DBUILD_DIR=... -DSCRATCH=... -P CheckInstall.cmake
set(prefix "${SCRATCH}/prefix with blank")
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${out}${err}")
endif()

foreach(f bin/lumora bin/lumora-tool share/applications/lumora.desktop
          share/icons/hicolor/scalable/apps/lumora.svg)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# The menu entry must start the installed binary, wherever the prefix is.
file(STRINGS "${prefix}/share/applications/lumora.desktop" exec REGEX "^Exec=")
set(expected "Exec=\"${prefix}/bin/lumora\"")
if(NOT exec STREQUAL expected)
  message(FATAL_ERROR "menu entry: '${exec}', expected '${expected}'")
endif()
file(STRINGS "${prefix}/share/applications/lumora.desktop" icon REGEX "^Icon=")
if(NOT icon STREQUAL "Icon=lumora")
  message(FATAL_ERROR "menu entry: '${icon}', expected 'Icon=lumora'")
endif()

find_program(validate desktop-file-validate)
if(validate)
  execute_process(COMMAND ${validate} "${prefix}/share/applications/lumora.desktop"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate: ${out}${err}")
  endif()
else()
  message(FATAL_ERROR "desktop-file-validate is missing (scripts/deps.sh installs it)")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
