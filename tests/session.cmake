# The routing table test reads the expected list written out beside it.
if(TARGET attribute_routing_test)
    target_compile_definitions(attribute_routing_test PRIVATE
        QV_ROUTING_EXPECTED="${CMAKE_CURRENT_LIST_DIR}/unit/zel/session/attribute_routing_expected.txt")
endif()
