# Root prefix of the installed system's files; empty for the shipped libraries.
set(QV_INSTALL_ROOT "" CACHE STRING "Folder prefixed to the system paths the libraries read (tests only)")
set_source_files_properties(${CMAKE_SOURCE_DIR}/support/install_root.cpp PROPERTIES
    COMPILE_DEFINITIONS "QV_INSTALL_ROOT=\"${QV_INSTALL_ROOT}\"")

# The runtime feature toggles, generated from their list.
set(qv_toggles_list ${CMAKE_SOURCE_DIR}/tools/featuretoggles/toggles.txt)
set(qv_toggles_inc ${QV_GENERATED_DIR}/featuretoggles/toggles.inc)
file(MAKE_DIRECTORY ${QV_GENERATED_DIR}/featuretoggles)
add_custom_command(OUTPUT ${qv_toggles_inc}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_feature_toggles.py ${qv_toggles_list} ${qv_toggles_inc}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_feature_toggles.py ${qv_toggles_list}
    COMMENT "Runtime feature toggles from their list")
list(APPEND QV_CORE_GENERATED_SOURCES ${qv_toggles_inc})
