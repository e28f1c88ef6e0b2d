# Loading libraries, installation directories and the files the libraries read.

# The loader wrapper opens the relocation stand-in by path.
qv_add_gtest(NAME qvdynlib_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/files/qvdynlib_test.cpp
    LIBS qvcore_zel
    DEFINITIONS QV_RELOCATIONS_LIBRARY="$<TARGET_FILE:qvrelocations_standin>"
    DEPENDS qvrelocations_standin)

# Installation directories: fixtures in temporary folders, relocation through the stand-in.
qv_add_gtest(NAME qvsysq_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/files/qvsysq_test.cpp
    LIBS qvcore_zel qvrelocations_standin
    DEFINITIONS
        QV_RELOCATIONS_LIBRARY="$<TARGET_FILE:qvrelocations_standin>"
        QV_CONFIGURED_INSTALL_ROOT="${QV_INSTALL_ROOT}")

# The process-wide directory table built over a helper that refuses a name.
qv_add_gtest(NAME std_paths_instance_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/files/std_paths_instance_test.cpp
    LIBS qvcore_zel qvrelocations_standin)

# Whole code paths that read the installed system's files by their fixed paths: the test
# links its own copy of the install root, a folder of the build tree, in place of the
# empty one of the shipped libraries.
if(NOT QV_FUZZ AND NOT QV_SANITIZE STREQUAL "thread")
    set(qv_test_install_root ${CMAKE_CURRENT_BINARY_DIR}/installroot)
    qv_add_test_install_root(qv_test_install_root ${qv_test_install_root})
    qv_add_gtest(NAME installed_files_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/files/installed_files_test.cpp $<TARGET_OBJECTS:qv_test_install_root>
        LIBS qvcore_zel qvrelocations_standin
        DEFINITIONS QV_TEST_INSTALL_ROOT="${qv_test_install_root}")
endif()

# The generator of the feature toggle list.
qv_add_script_test(NAME feature_toggles_generator_test
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/files/gen_feature_toggles_test.py)
