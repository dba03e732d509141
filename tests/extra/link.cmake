# The worker's tests also run under ThreadSanitizer.
foreach(test unit_tarm_ser unit_frameprotocol)
    if(TEST ${test})
        set_property(TEST ${test} APPEND PROPERTY LABELS tsan)
    endif()
endforeach()
# One pass over the simulator per fault option; the dropped acknowledgement alone waits 11 s.
if(TEST e2e_link_sim)
    set_tests_properties(e2e_link_sim PROPERTIES TIMEOUT 600)
endif()
