# Installation into a temporary prefix, then the main example and a second C program built
# against the prefix alone through the CMake package and through pkg-config, and run with no
# build-tree folder on any path. Where the test can make a private mount namespace it also
# configures the product without tests on a machine whose GoogleTest is hidden, hides the build
# and source trees while the programs build and run, and points /etc/velmora/share/share.dir at
# the prefix there (plain builds only: the sanitizer runtimes are not installed).
if(NOT QV_FUZZ AND NOT QV_SANITIZE)
    include(GNUInstallDirs)
    # What the configuration without tests must not find.
    get_target_property(qv_gtest_includes GTest::gtest INTERFACE_INCLUDE_DIRECTORIES)
    set(qv_gtest_hidden)
    foreach(dir IN LISTS qv_gtest_includes)
        list(APPEND qv_gtest_hidden ${dir}/gtest ${dir}/gmock)
    endforeach()
    if(GTest_DIR)
        list(APPEND qv_gtest_hidden ${GTest_DIR})
    endif()
    string(REPLACE ";" ":" qv_gtest_hidden "${qv_gtest_hidden}")
    add_test(NAME install_package
        COMMAND ${CMAKE_COMMAND}
            -DBUILD_DIR=${CMAKE_BINARY_DIR}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_test
            -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
            -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
            -DSYSCONFDIR=${CMAKE_INSTALL_SYSCONFDIR}
            -DGENERATOR=${CMAKE_GENERATOR}
            -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
            -DC_COMPILER=${CMAKE_C_COMPILER}
            -DPYTHON=${Python3_EXECUTABLE}
            -DREADELF=${CMAKE_READELF}
            -DGTEST_HIDDEN=${qv_gtest_hidden}
            -DEXPORTS=${CMAKE_SOURCE_DIR}/driver/exports.txt
            -DCATALOGUE_EXPORTS=${QV_GENERATED_DIR}/catalogue/qvampora.exports
            -P ${CMAKE_CURRENT_LIST_DIR}/install/run_install_test.cmake)
    set_tests_properties(install_package PROPERTIES LABELS unit TIMEOUT 600)
endif()
