# Makes each slip of slips.cmake, one at a time, in a scratch copy of the sources, builds the unit
# tests and runs the ones that guard the order; says which test caught each slip, and fails on a
# slip that nothing catches (or that no longer applies to the code).
#   cmake -DSOURCE=<checkout> -DWORK=<scratch directory> [-DONLY=<slip name>] -P mutate.cmake
cmake_minimum_required(VERSION 3.20)

if(NOT SOURCE OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DSOURCE=<checkout> -DWORK=<scratch> -P mutate.cmake")
endif()
get_filename_component(SOURCE "${SOURCE}" ABSOLUTE)
get_filename_component(WORK "${WORK}" ABSOLUTE)
set(copy "${WORK}/src")
set(build "${WORK}/build")

cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)

# The sources as they stand, build trees and the repository left out.
file(REMOVE_RECURSE "${copy}")
file(MAKE_DIRECTORY "${copy}")
file(GLOB entries RELATIVE "${SOURCE}" "${SOURCE}/*")
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^(build|\\.git)$")
    file(COPY "${SOURCE}/${entry}" DESTINATION "${copy}")
  endif()
endforeach()

# The copy keeps the sources' times, older than objects a slip of an earlier run was compiled
# into: the files the slips change are made newer, so that they are compiled again.
function(slip name rule file)
  file(TOUCH "${copy}/${file}")
endfunction()
include("${CMAKE_CURRENT_LIST_DIR}/slips.cmake")

execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${copy}" -B "${build}" -DCMAKE_BUILD_TYPE=Debug
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the scratch copy does not configure")
endif()

function(build_unit_tests result)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --build "${build}" --target unit_tests -j ${jobs}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${rc} PARENT_SCOPE)
  set(build_output "${out}" PARENT_SCOPE)
endfunction()

build_unit_tests(rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the scratch copy does not build:\n${build_output}")
endif()

set_property(GLOBAL PROPERTY slips_made 0)
set_property(GLOBAL PROPERTY slips_missed "")

function(slip name rule file find replace tests)
  if(ONLY AND NOT name STREQUAL ONLY)
    return()
  endif()
  get_property(made GLOBAL PROPERTY slips_made)
  math(EXPR made "${made} + 1")
  set_property(GLOBAL PROPERTY slips_made ${made})
  set(path "${copy}/${file}")
  file(READ "${path}" original)
  string(FIND "${original}" "${find}" first)
  string(FIND "${original}" "${find}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message("${name}: does not apply (its text is not in ${file} exactly once)")
    set_property(GLOBAL APPEND PROPERTY slips_missed "${name}")
    return()
  endif()
  string(LENGTH "${find}" length)
  string(SUBSTRING "${original}" 0 ${first} before)
  math(EXPR rest "${first} + ${length}")
  string(SUBSTRING "${original}" ${rest} -1 after)
  file(WRITE "${path}" "${before}${replace}${after}")
  string(TIMESTAMP started "%s")
  build_unit_tests(rc)
  if(NOT rc EQUAL 0)
    message("${name}: does not build\n${build_output}")
    set_property(GLOBAL APPEND PROPERTY slips_missed "${name}")
  else()
    set(environment "")
    if(ARGC GREATER 6)
      set(environment "${ARGV6}")
    endif()
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env ${environment} "${build}/unit_tests"
              "--gtest_filter=${tests}" --gtest_brief=1
      WORKING_DIRECTORY "${build}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(TIMESTAMP ended "%s")
    math(EXPR took "${ended} - ${started}")
    if(rc EQUAL 0)
      message("${name}: NOT CAUGHT by ${tests} (${took} s)\n  breaks: ${rule}")
      set_property(GLOBAL APPEND PROPERTY slips_missed "${name}")
    else()
      string(REGEX MATCH "\\[  FAILED  \\] [^ ,\n]+" caught "${out}")
      string(REPLACE "[  FAILED  ] " "" caught "${caught}")
      message("${name}: caught by ${caught} (${took} s)")
    endif()
  endif()
  file(WRITE "${path}" "${original}")
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/slips.cmake")

get_property(made GLOBAL PROPERTY slips_made)
get_property(missed GLOBAL PROPERTY slips_missed)
list(LENGTH missed missing)
if(missing GREATER 0)
  message(FATAL_ERROR "${missing} of ${made} slips not caught: ${missed}")
endif()
message("every one of ${made} slips caught")
