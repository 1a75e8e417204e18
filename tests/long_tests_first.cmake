# Read by CTest after the found GoogleTest tests: the long ones start first, so that no run waits
# at its end for one that started late. A run that has timed them (Testing/Temporary) goes by its
# own times instead. Costs in seconds, about what each takes with the sanitizers.
set(long_tests
  "^PowerCutTest\\..*/ext4" 33
  "^PowerCutTest\\." 20
  "^Events/PowerCutTwiceWalk\\." 20
  "^KilledScanTest\\." 20
  "^Events/PowerCutWalk\\." 14
  "^KilledTossTest\\." 10)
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
