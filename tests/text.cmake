# The case-folding tables are generated: the committed header must match the script.
if(NOT QV_FUZZ AND NOT QV_SANITIZE STREQUAL "thread")
    add_test(NAME casefold_tables_current
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_casefold.py --check
                ${CMAKE_SOURCE_DIR}/support/qvsstutf8/casefold_tables.h)
    set_tests_properties(casefold_tables_current PROPERTIES LABELS unit)
endif()
