# The attribute table of attribute configuration documents, generated from its list.
set(qv_ivi_attributes_list ${CMAKE_SOURCE_DIR}/tools/impexp/ivi_attributes.txt)
set(qv_ivi_attributes_inc ${QV_GENERATED_DIR}/impexp/ivi_attributes.inc)
file(MAKE_DIRECTORY ${QV_GENERATED_DIR}/impexp)
add_custom_command(OUTPUT ${qv_ivi_attributes_inc}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_ivi_attributes.py ${qv_ivi_attributes_list}
            ${qv_ivi_attributes_inc}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_ivi_attributes.py ${qv_ivi_attributes_list}
    COMMENT "Attribute table of configuration documents from its list")
list(APPEND QV_CORE_GENERATED_SOURCES ${qv_ivi_attributes_inc})
