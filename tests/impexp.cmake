# The attribute table generator of configuration documents.
if(NOT QV_FUZZ)
    qv_add_script_test(NAME ivi_attributes_generator_test
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/impexp/gen_ivi_attributes_test.py)
endif()
