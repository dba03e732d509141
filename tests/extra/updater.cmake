# The update sequence and the read-back files are GUI-free: run them under ThreadSanitizer too.
#
# Qt is not built with ThreadSanitizer, so the end of QtTest's watchdog thread shows as races
# inside ~QWaitCondition and in QtTest's own frees. Only those are suppressed.
set(updater_tsan_suppressions ${CMAKE_CURRENT_BINARY_DIR}/updater-tsan.supp)
file(WRITE ${updater_tsan_suppressions}
    "race:QWaitCondition::~QWaitCondition\ncalled_from_lib:libQt6Test.so.6\n")
foreach(test unit_updatesequence unit_readback)
    if(TEST ${test})
        set_property(TEST ${test} APPEND PROPERTY LABELS tsan)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
            "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${updater_tsan_suppressions}")
    endif()
endforeach()

# Every run of the updater against the simulated gateway takes a few seconds of fixed pauses.
if(TEST e2e_updater_sim)
    set_tests_properties(e2e_updater_sim PROPERTIES TIMEOUT 900)
endif()
