# Read by CTest after the found GoogleTest tests, to schedule them. The long ones start first, so
# that no run waits at its end for one that started late; a run that has timed them
# (Testing/Temporary) goes by its own times instead. Costs in seconds, about what each takes with
# the sanitizers and the trees on a RAM disk.
set(long_tests
  "^PowerCutTest\\." 12
  "^Events/PowerCutWalk\\." 6
  "^KilledTossTest\\." 6
  "^Events/PowerCutTwiceWalk\\." 4
  "^KilledScanTest\\." 4
  "^Steps/MailEventStepsTest\\." 3)
foreach(test IN LISTS unit_tests_TESTS e2e_tests_TESTS)
  set(rest ${long_tests})
  while(rest)
    list(POP_FRONT rest pattern cost)
    if(test MATCHES "${pattern}")
      set_tests_properties("${test}" PROPERTIES COST ${cost})
      break()
    endif()
  endwhile()
  # The power cuts spend most of their time waiting for a journal's commit: they take slots of
  # their own, beside those of the tests that work.
  if(test MATCHES "^PowerCutTest\\.")
    set_tests_properties("${test}" PROPERTIES RESOURCE_GROUPS wait:1)
  else()
    set_tests_properties("${test}" PROPERTIES RESOURCE_GROUPS work:1)
  endif()
endforeach()
