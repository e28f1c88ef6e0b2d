# Loading libraries, installation directories and the files the libraries read.

# The loader wrapper opens the relocation stand-in by path.
qv_add_gtest(NAME qvdynlib_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/files/qvdynlib_test.cpp
    LIBS qvcore_zel)
if(TARGET qvdynlib_test)
    target_compile_definitions(qvdynlib_test PRIVATE
        QV_RELOCATIONS_LIBRARY="$<TARGET_FILE:qvrelocations_standin>")
    add_dependencies(qvdynlib_test qvrelocations_standin)
endif()
