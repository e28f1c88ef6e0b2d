# Volume runs of what the suite checks in a staged, shorter form: programs to run by hand on a
# quiet machine with memory to spare (build/tests/stress/<name>), never registered with CTest.
# They are built with the plain tree so that they keep compiling.
if(NOT QV_SANITIZE AND NOT QV_FUZZ)
    function(qv_add_stress_program name)
        cmake_parse_arguments(S "" "" "SOURCES;LIBS;DEFINITIONS;DEPENDS" ${ARGN})
        add_executable(${name} ${S_SOURCES})
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/stress)
        if(S_LIBS)
            target_link_libraries(${name} PRIVATE ${S_LIBS})
        else()
            target_link_libraries(${name} PRIVATE qvcore_zel)
        endif()
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
        target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${QV_GENERATED_DIR})
        if(S_DEFINITIONS)
            target_compile_definitions(${name} PRIVATE ${S_DEFINITIONS})
        endif()
        if(S_DEPENDS)
            add_dependencies(${name} ${S_DEPENDS})
        endif()
    endfunction()

    # The largest length-prefixed wide string: a real copy of 4 GiB.
    qv_add_stress_program(bstr_largest_stress SOURCES ${CMAKE_CURRENT_LIST_DIR}/stress/bstr_largest_stress.cpp)

    # Children forked by a session's holder, ten times the suite's forks per case. The plug-in
    # finds the translator manager by name: run it through fork_by_holder_stress.sh beside it.
    if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
        qv_add_stress_program(fork_by_holder_stress
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin/fork_by_holder_concurrency_test.cpp
            LIBS qvampora ivi_standin Threads::Threads ${CMAKE_DL_LIBS}
            DEFINITIONS QV_FORK_VOLUME=10 QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
                QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
            DEPENDS simplugins qvamporazel qvxlator_standin)
        target_include_directories(fork_by_holder_stress PRIVATE ${CMAKE_SOURCE_DIR}/standins/simplugin/include)
        file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/stress/fork_by_holder_stress.sh
            CONTENT "#!/bin/sh\nLD_LIBRARY_PATH=$<TARGET_FILE_DIR:qvxlator_standin> exec $<TARGET_FILE:fork_by_holder_stress> \"$@\"\n"
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
endif()
