# Installation into a temporary prefix, then a C program built against it through the CMake
# package and through pkg-config (plain builds only: the sanitizer runtimes are not installed).
if(NOT QV_FUZZ AND NOT QV_SANITIZE)
    include(GNUInstallDirs)
    add_test(NAME install_package
        COMMAND ${CMAKE_COMMAND}
            -DBUILD_DIR=${CMAKE_BINARY_DIR}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_test
            -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
            -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
            -DGENERATOR=${CMAKE_GENERATOR}
            -DC_COMPILER=${CMAKE_C_COMPILER}
            "-DENGINE_DIR=$<TARGET_FILE_DIR:ivi_standin>:$<TARGET_FILE_DIR:sysapi_standin>"
            -DEXPORTS=${CMAKE_SOURCE_DIR}/driver/exports.txt
            -DCATALOGUE_EXPORTS=${QV_GENERATED_DIR}/catalogue/qvampora.exports
            -P ${CMAKE_CURRENT_LIST_DIR}/install/run_install_test.cmake)
    set_tests_properties(install_package PROPERTIES LABELS unit TIMEOUT 300)
endif()
