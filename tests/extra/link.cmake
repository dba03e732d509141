# The worker's tests also run under ThreadSanitizer.
#
# Qt itself is not built with ThreadSanitizer: QThread::wait() joins through a futex the tool
# cannot see, so the end of QtTest's watchdog thread shows as races inside ~QWaitCondition
# and in QtTest's own frees. Only those are suppressed; our code uses neither.
set(link_tsan_suppressions ${CMAKE_CURRENT_BINARY_DIR}/link-tsan.supp)
file(WRITE ${link_tsan_suppressions}
    "race:QWaitCondition::~QWaitCondition\ncalled_from_lib:libQt6Test.so.6\n")
foreach(test unit_tarm_ser unit_frameprotocol)
    if(TEST ${test})
        set_property(TEST ${test} APPEND PROPERTY LABELS tsan)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
            "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${link_tsan_suppressions}")
    endif()
endforeach()
# One pass over the simulator per fault option; the dropped acknowledgement alone waits 11 s.
if(TEST e2e_link_sim)
    set_tests_properties(e2e_link_sim PROPERTIES TIMEOUT 600)
endif()
