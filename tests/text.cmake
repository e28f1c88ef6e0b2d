# The case-folding tables are generated: the committed header must match the script.
qv_add_script_test(NAME casefold_tables_current
    COMMAND ${CMAKE_SOURCE_DIR}/tools/gen_casefold.py --check ${CMAKE_SOURCE_DIR}/support/qvsstutf8/casefold_tables.h)
