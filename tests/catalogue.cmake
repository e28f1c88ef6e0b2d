# Tests of the function catalogue that need libraries of their own: the plug-in binding rules on
# small fixture plug-ins, the run-time bound tables on stub libraries generated from the
# catalogue, and the public header compiled as C and as C++.

if(NOT QV_FUZZ)
    # Fixture plug-ins, one source in several variants.
    set(qv_plugin_fixtures
        "plugin_fixture_entries\;FIXTURE_WITH_ENTRIES\;FIXTURE_WITH_BARE_INDEX"
        "plugin_fixture_minimal\;"
        "plugin_fixture_misspelled\;FIXTURE_WITH_MISSPELLINGS")
    foreach(spec IN LISTS qv_plugin_fixtures)
        list(GET spec 0 name)
        list(SUBLIST spec 1 -1 defs)
        add_library(${name} SHARED ${CMAKE_CURRENT_LIST_DIR}/catalogue/plugin_fixture.cpp)
        target_link_libraries(${name} PRIVATE qv_catalogue)
        target_compile_definitions(${name} PRIVATE ${defs})
        set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden)
    endforeach()

    # Libraries that export the driver list, completely and with two names left out.
    set(qv_driver_stub_source ${QV_GENERATED_DIR}/catalogue/driver_stub.cpp)
    add_library(driver_stub_full SHARED ${qv_driver_stub_source})
    add_library(driver_stub_missing SHARED ${qv_driver_stub_source})
    target_compile_definitions(driver_stub_missing PRIVATE
        QV_STUB_OMIT_qvAmpora_RequestPrivilege QV_STUB_OMIT_qvAmpora_ConfigureVoltageLevel)
    foreach(stub driver_stub_full driver_stub_missing)
        target_link_libraries(${stub} PRIVATE qv_catalogue)
        set_target_properties(${stub} PROPERTIES CXX_VISIBILITY_PRESET hidden)
    endforeach()
endif()

qv_add_gtest(NAME plugin_binding_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue/plugin_binding_test.cpp
    LIBS qvdriver_core ${CMAKE_DL_LIBS}
    DEFINITIONS
        QV_FIXTURE_ENTRIES="$<TARGET_FILE:plugin_fixture_entries>"
        QV_FIXTURE_MINIMAL="$<TARGET_FILE:plugin_fixture_minimal>"
        QV_FIXTURE_MISSPELLED="$<TARGET_FILE:plugin_fixture_misspelled>"
    DEPENDS plugin_fixture_entries plugin_fixture_minimal plugin_fixture_misspelled)

qv_add_gtest(NAME runtime_table_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue/runtime_table_test.cpp
    LIBS qvcore_zel ${CMAKE_DL_LIBS}
    DEFINITIONS
        QV_DRIVER_STUB_FULL="$<TARGET_FILE:driver_stub_full>"
        QV_DRIVER_STUB_MISSING="$<TARGET_FILE:driver_stub_missing>"
    DEPENDS driver_stub_full driver_stub_missing)

qv_add_gtest(NAME runtime_table_concurrency_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue/runtime_table_concurrency_test.cpp
    LIBS qvcore_zel ${CMAKE_DL_LIBS}
    DEFINITIONS
        QV_DRIVER_STUB_FULL="$<TARGET_FILE:driver_stub_full>"
        QV_DRIVER_STUB_MISSING="$<TARGET_FILE:driver_stub_missing>"
    DEPENDS driver_stub_full driver_stub_missing
    CONCURRENCY)

# The public header compiles as C99 and as C++17 with every warning an error.
if(NOT QV_FUZZ AND NOT QV_SANITIZE STREQUAL "thread")
    set(qv_header_probe ${CMAKE_CURRENT_LIST_DIR}/catalogue/public_header_probe.c)
    add_test(NAME public_header_c99
        COMMAND ${CMAKE_C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic -fsyntax-only
            -I${QV_GENERATED_DIR}/include ${qv_header_probe})
    add_test(NAME public_header_cxx17
        COMMAND ${CMAKE_CXX_COMPILER} -x c++ -std=c++17 -Wall -Wextra -Werror -pedantic -fsyntax-only
            -I${QV_GENERATED_DIR}/include ${qv_header_probe})
    # Beside the engine's own types, in both orders: the shared base types must not clash.
    set(qv_engine_includes "-I$<JOIN:$<TARGET_PROPERTY:ivi_standin,INTERFACE_INCLUDE_DIRECTORIES>,$<SEMICOLON>-I>")
    add_test(NAME public_header_with_engine_types
        COMMAND ${CMAKE_C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic -fsyntax-only
            -I${QV_GENERATED_DIR}/include ${qv_engine_includes}
            ${CMAKE_CURRENT_LIST_DIR}/catalogue/public_header_with_engine.c
        COMMAND_EXPAND_LISTS)
    set_tests_properties(public_header_c99 public_header_cxx17 public_header_with_engine_types
        PROPERTIES LABELS unit)
    qv_add_script_test(NAME catalogue_generator_test
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/catalogue/gen_catalogue_test.py)
    qv_add_script_test(NAME session_generator_test
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/catalogue/gen_session_test.py)
    qv_add_script_test(NAME attribute_routing_generator_test
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/catalogue/gen_attribute_routing_test.py)
    # Each library's export list names only functions the catalogue gives it.
    qv_add_script_test(NAME catalogue_export_lists
        COMMAND ${CMAKE_SOURCE_DIR}/tools/check_catalogue_exports.py
            ${QV_GENERATED_DIR}/catalogue/qvampora.exports ${CMAKE_SOURCE_DIR}/driver/exports.txt
            ${QV_GENERATED_DIR}/catalogue/qvamporazel.exports ${CMAKE_SOURCE_DIR}/plugin/exports.txt)
endif()
