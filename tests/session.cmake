# The routing table test reads the expected list written out beside it.
if(TARGET attribute_routing_test)
    target_compile_definitions(attribute_routing_test PRIVATE
        QV_ROUTING_EXPECTED="${CMAKE_CURRENT_LIST_DIR}/unit/zel/session/attribute_routing_expected.txt")
endif()

# The typed attribute operations over children on simulated instruments, through the real
# public library.
if(TARGET qvampora AND TARGET simplugins)
    qv_add_gtest(NAME session_attributes_end_to_end_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/zel/session_attributes_end_to_end_test.cpp
        LIBS qvcore_zel qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>"
        DEPENDS simplugins qvampora)
endif()
