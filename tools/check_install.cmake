# Installs a build into a scratch prefix and checks that the programs and manual pages land.
# Usage: cmake -DBUILD_DIR=<build> -DPREFIX=<scratch> -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(program vantomir vantomir-event zeptra)
  if(NOT EXISTS "${PREFIX}/bin/${program}" OR IS_DIRECTORY "${PREFIX}/bin/${program}")
    message(FATAL_ERROR "missing ${PREFIX}/bin/${program}")
  endif()
  if(NOT EXISTS "${PREFIX}/share/man/man1/${program}.1")
    message(FATAL_ERROR "missing ${PREFIX}/share/man/man1/${program}.1")
  endif()
  file(READ "${PREFIX}/share/man/man1/${program}.1" page)
  string(TOUPPER "${program}" title)
  # Comment lines may come first; the page proper opens with its title line.
  if(NOT page MATCHES "^(\\.\\\\\"[^\n]*\n)*\\.TH ${title} 1 ")
    message(FATAL_ERROR "${program}.1 does not open with .TH ${title} 1")
  endif()
  foreach(section NAME SYNOPSIS OPTIONS FILES "EXIT STATUS" EXAMPLES)
    if(NOT page MATCHES "\n\\.SH \"?${section}\"?\n")
      message(FATAL_ERROR "${program}.1 has no ${section} section")
    endif()
  endforeach()
endforeach()

# The installed program runs from where it was put: without parameters it lists its options.
execute_process(COMMAND "${PREFIX}/bin/vantomir" WORKING_DIRECTORY "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "\\(-t\\)oss")
  message(FATAL_ERROR "installed vantomir without parameters: exit ${result}, output:\n${output}")
endif()

# The event script is installed runnable beside the programs.
execute_process(COMMAND "${PREFIX}/bin/vantomir-event" --help
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "^usage: vantomir-event")
  message(FATAL_ERROR "installed vantomir-event --help: exit ${result}, output:\n${output}")
endif()
