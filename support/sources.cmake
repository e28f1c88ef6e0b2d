# Root prefix of the installed system's files; empty for the shipped libraries.
set(QV_INSTALL_ROOT "" CACHE STRING "Folder prefixed to the system paths the libraries read (tests only)")
set_source_files_properties(${CMAKE_SOURCE_DIR}/support/install_root.cpp PROPERTIES
    COMPILE_DEFINITIONS "QV_INSTALL_ROOT=\"${QV_INSTALL_ROOT}\"")
