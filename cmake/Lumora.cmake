# lumora_library(NAME DEPS...): one static library per subsystem folder, made of
# every .cpp in it, so adding a unit needs no edit here.
function(lumora_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGN)
    target_link_libraries(${name} ${scope} ${ARGN})
  endif()
endfunction()

# lumora_test(NAME DEPS...): one GoogleTest binary per tests/<subsystem> folder.
# Tests run from a scratch directory of their own; LUMORA_BIN_DIR lets them find
# helper programs (second stations) built beside them.
function(lumora_test name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  if(WIN32)  # the Windows form of the second-station helper
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/tests/common/StationProcessWin.cpp)
  endif()
  add_executable(${name} ${srcs})
  if(WIN32)  # and the POSIX calls the tests use
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/common/WinCompat.h)
  endif()
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    LUMORA_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    LUMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Helpers shared by the test folders (second stations, scratch folders).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()
