# The update sequence and the read-back files are GUI-free: run them under ThreadSanitizer too.
foreach(test unit_updatesequence unit_readback)
    if(TEST ${test})
        set_property(TEST ${test} APPEND PROPERTY LABELS tsan)
    endif()
endforeach()

# Every run of the updater against the simulated gateway takes a few seconds of fixed pauses.
if(TEST e2e_updater_sim)
    set_tests_properties(e2e_updater_sim PROPERTIES TIMEOUT 900)
endif()
