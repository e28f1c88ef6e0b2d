# The function catalogue and everything generated from it: the public header, the plug-in
# function tables, the run-time bound tables, the entry descriptors and the export lists. A
# catalogue edit regenerates them together. Targets that use them link qv_catalogue.

set(QV_CATALOGUE_DIR ${CMAKE_SOURCE_DIR}/tools/catalogue)
set(QV_PUBLIC_HEADER ${QV_GENERATED_DIR}/include/qvAmpora.h)
set(qv_catalogue_inputs
    ${QV_CATALOGUE_DIR}/functions.txt
    ${QV_CATALOGUE_DIR}/driver_table.txt
    ${QV_CATALOGUE_DIR}/attributes.txt
    ${QV_CATALOGUE_DIR}/status_codes.txt
    ${QV_CATALOGUE_DIR}/values.txt
    ${CMAKE_SOURCE_DIR}/tools/iviengine/catalogue.txt
    ${CMAKE_SOURCE_DIR}/tools/gen_catalogue.py
    ${CMAKE_SOURCE_DIR}/tools/function_catalogue.py
    ${CMAKE_SOURCE_DIR}/tools/gen_iviengine.py)
set(QV_CATALOGUE_OUTPUTS
    ${QV_PUBLIC_HEADER}
    ${QV_GENERATED_DIR}/catalogue/plugin_tables.h
    ${QV_GENERATED_DIR}/catalogue/qvamporalibrary_table.h
    ${QV_GENERATED_DIR}/catalogue/ivilibrary_table.h
    ${QV_GENERATED_DIR}/catalogue/entry_descriptors.h
    ${QV_GENERATED_DIR}/catalogue/attribute_names.h
    ${QV_GENERATED_DIR}/catalogue/qvampora.exports
    ${QV_GENERATED_DIR}/catalogue/qvamporazel.exports
    ${QV_GENERATED_DIR}/catalogue/driver_stub.cpp)
add_custom_command(OUTPUT ${QV_CATALOGUE_OUTPUTS}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_catalogue.py
        --catalogue ${QV_CATALOGUE_DIR}
        --engine ${CMAKE_SOURCE_DIR}/tools/iviengine/catalogue.txt
        --out ${QV_GENERATED_DIR}
    DEPENDS ${qv_catalogue_inputs}
    COMMENT "Public header, plug-in tables and run-time tables from the function catalogue")

# The independent-channels session's interface and generated operations, from the list of its
# operations and the function catalogue.
set(QV_SESSION_OUTPUTS
    ${QV_GENERATED_DIR}/session/session_interface.h
    ${QV_GENERATED_DIR}/session/session_declarations.inc
    ${QV_GENERATED_DIR}/session/operations_1.inc
    ${QV_GENERATED_DIR}/session/operations_2.inc
    ${QV_GENERATED_DIR}/session/operations_3.inc
    ${QV_GENERATED_DIR}/session/operations_4.inc
    ${QV_GENERATED_DIR}/session/test_fake_library.h
    ${QV_GENERATED_DIR}/session/test_operation_calls.inc
    ${QV_GENERATED_DIR}/session/test_idle_engine.h)
add_custom_command(OUTPUT ${QV_SESSION_OUTPUTS}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_session.py
        --catalogue ${QV_CATALOGUE_DIR}
        --engine ${CMAKE_SOURCE_DIR}/tools/iviengine/catalogue.txt
        --out ${QV_GENERATED_DIR}
    DEPENDS ${QV_CATALOGUE_DIR}/session_operations.txt ${CMAKE_SOURCE_DIR}/tools/iviengine/catalogue.txt ${CMAKE_SOURCE_DIR}/tools/gen_session.py
        ${QV_CATALOGUE_DIR}/functions.txt ${QV_CATALOGUE_DIR}/driver_table.txt
        ${CMAKE_SOURCE_DIR}/tools/function_catalogue.py
    COMMENT "Independent-channels session operations from their list")
# The routing table of the session's typed attribute operations.
set(QV_ATTRIBUTE_ROUTING_OUTPUT ${QV_GENERATED_DIR}/session/Session_attributeMethods.h)
add_custom_command(OUTPUT ${QV_ATTRIBUTE_ROUTING_OUTPUT}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_attribute_routing.py
        --catalogue ${QV_CATALOGUE_DIR}
        --out ${QV_GENERATED_DIR}
    DEPENDS ${QV_CATALOGUE_DIR}/attribute_routing.txt ${QV_CATALOGUE_DIR}/attributes.txt
        ${QV_CATALOGUE_DIR}/functions.txt ${QV_CATALOGUE_DIR}/driver_table.txt
        ${CMAKE_SOURCE_DIR}/tools/gen_attribute_routing.py ${CMAKE_SOURCE_DIR}/tools/function_catalogue.py
    COMMENT "Attribute routing table of the independent-channels session")
# The plug-in's exports on the entry frame, from the same list: their sources, their names for
# the version script, and the calls tests make of every function the session serves.
set(QV_PLUGIN_EXPORT_SOURCES
    ${QV_GENERATED_DIR}/zelexports/qvamporazel_generated_1.cpp
    ${QV_GENERATED_DIR}/zelexports/qvamporazel_generated_2.cpp)
set(QV_PLUGIN_EXPORT_LIST ${QV_GENERATED_DIR}/zelexports/qvamporazel_generated.exports)
set(QV_PLUGIN_EXPORT_OUTPUTS ${QV_PLUGIN_EXPORT_SOURCES} ${QV_PLUGIN_EXPORT_LIST}
    ${QV_GENERATED_DIR}/zelexports/test_public_calls.inc)
add_custom_command(OUTPUT ${QV_PLUGIN_EXPORT_OUTPUTS}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_plugin_exports.py
        --catalogue ${QV_CATALOGUE_DIR} --out ${QV_GENERATED_DIR}
    DEPENDS ${QV_CATALOGUE_DIR}/session_operations.txt ${CMAKE_SOURCE_DIR}/tools/gen_plugin_exports.py
        ${CMAKE_SOURCE_DIR}/tools/gen_session.py ${QV_CATALOGUE_DIR}/functions.txt
        ${QV_CATALOGUE_DIR}/driver_table.txt ${CMAKE_SOURCE_DIR}/tools/function_catalogue.py
    COMMENT "Exports of the independent-channels plug-in from the session's operations")
add_custom_target(qv_catalogue_generated DEPENDS ${QV_CATALOGUE_OUTPUTS} ${QV_SESSION_OUTPUTS}
    ${QV_ATTRIBUTE_ROUTING_OUTPUT} ${QV_PLUGIN_EXPORT_OUTPUTS})

add_library(qv_catalogue INTERFACE)
target_include_directories(qv_catalogue INTERFACE ${QV_GENERATED_DIR}/include ${QV_GENERATED_DIR})
add_dependencies(qv_catalogue qv_catalogue_generated)
