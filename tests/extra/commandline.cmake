set_property(TEST unit_commandline APPEND PROPERTY LABELS tsan)
