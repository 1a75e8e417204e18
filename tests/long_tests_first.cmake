# Read by CTest after the found GoogleTest tests: the long ones start first, so that no run waits
# at its end for one that started late. A run that has timed them (Testing/Temporary) goes by its
# own times instead. Costs in seconds, about what each takes with the sanitizers and the trees on
# a RAM disk.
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
endforeach()
