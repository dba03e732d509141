# The update sequence and the read-back files are GUI-free: run them under ThreadSanitizer too.
foreach(test unit_updatesequence unit_readback)
    if(TEST ${test})
        set_property(TEST ${test} APPEND PROPERTY LABELS tsan)
    endif()
endforeach()
