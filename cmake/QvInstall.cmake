# Installation: both libraries under the file names the system opens them by, the public header,
# a CMake package (find_package(qvAmpora) gives the imported target qvAmpora::qvampora) and a
# pkg-config file (qvAmpora). Locations follow GNUInstallDirs below the install prefix.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvAmpora)

target_include_directories(qvampora INTERFACE
    $<BUILD_INTERFACE:${QV_GENERATED_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# libqvampora.so and libqvamporazel.so are opened by these names: no version suffix.
install(TARGETS qvampora EXPORT qvAmporaTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS qvamporazel
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${QV_PUBLIC_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT qvAmporaTargets NAMESPACE qvAmpora:: DESTINATION ${QV_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/qvAmporaConfig.cmake.in
    ${CMAKE_BINARY_DIR}/install/qvAmporaConfig.cmake
    INSTALL_DESTINATION ${QV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/qvAmporaConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/qvAmporaConfig.cmake
    ${CMAKE_BINARY_DIR}/install/qvAmporaConfigVersion.cmake
    DESTINATION ${QV_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so the tree can be installed under
# any prefix given at install time.
file(RELATIVE_PATH QV_PC_PREFIX_FROM_PCDIR /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${CMAKE_SOURCE_DIR}/cmake/qvAmpora.pc.in ${CMAKE_BINARY_DIR}/install/qvAmpora.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/qvAmpora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
