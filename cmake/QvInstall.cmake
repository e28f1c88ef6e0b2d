# Installation: both libraries under the file names the system opens them by, the public header,
# the status explanation files, a CMake package (find_package(qvAmpora) gives the imported target
# qvAmpora::qvampora) and a pkg-config file (qvAmpora); by default also our stand-ins of the
# platform libraries (install component "standins"). Locations follow GNUInstallDirs below the
# install prefix given at install time.
#
# Every installed library finds the others in its own folder (run path $ORIGIN): the public
# library opens the independent-channels plug-in, the instrument plug-ins and the translator
# manager by file name, and a program linked against the prefix needs no LD_LIBRARY_PATH.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(QV_INSTALL_STANDINS
    "Install our stand-ins of the IVI engine, system configuration, translator manager and the simulated instrument plug-ins (turn off where the platform provides the real libraries)"
    ON)
option(QV_INSTALL_SHARE_DIR_FILE_IN_ETC
    "Also write /etc/velmora/share/share.dir naming the prefix's share directory (installs run as root)"
    OFF)
set(QV_INSTALL_SHAREDIR velmora/share CACHE STRING "Share directory of the driver, below the install prefix")

set(QV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvAmpora)
set(QV_PRODUCT_INSTALL_TARGETS qvampora qvamporazel)
# The IVI engine, the system configuration service, the translator manager and the simulated
# instrument as the platform plug-in ("libqvamporapal.so") and the hardware plug-in
# ("libqvamporaboreal.so").
set(QV_STANDIN_INSTALL_TARGETS ivi_standin sysapi_standin qvxlator_standin simplugin_pal simplugin_boreal)
set(qv_installed_targets ${QV_PRODUCT_INSTALL_TARGETS})
if(QV_INSTALL_STANDINS)
    list(APPEND qv_installed_targets ${QV_STANDIN_INSTALL_TARGETS})
endif()

# First rule: an install from an unfinished build (for example after the main example alone,
# which builds one program) names what is missing and what to run, instead of failing on the
# first absent file.
set(qv_built_files "${QV_STAGED_SHARE_DIR}/.explanations")
foreach(target IN LISTS qv_installed_targets)
    list(APPEND qv_built_files "$<TARGET_FILE:${target}>")
endforeach()
install(CODE "
    set(qv_missing)
    foreach(f IN ITEMS ${qv_built_files})
        if(NOT EXISTS \"\${f}\")
            list(APPEND qv_missing \"\${f}\")
        endif()
    endforeach()
    if(qv_missing)
        list(JOIN qv_missing \"\\n  \" qv_missing)
        message(FATAL_ERROR \"Not built yet:\\n  \${qv_missing}\\nBuild first: cmake --build ${CMAKE_BINARY_DIR}\")
    endif()")

foreach(target IN LISTS qv_installed_targets)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
endforeach()

target_include_directories(qvampora INTERFACE
    $<BUILD_INTERFACE:${QV_GENERATED_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# libqvampora.so and libqvamporazel.so are opened by these names: no version suffix.
install(TARGETS qvampora EXPORT qvAmporaTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS qvamporazel
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${QV_PUBLIC_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${QV_STAGED_SHARE_DIR}/errors ${QV_STAGED_SHARE_DIR}/koerrors
    DESTINATION ${QV_INSTALL_SHAREDIR})

if(QV_INSTALL_STANDINS)
    # Beside the driver, under the names the driver links or opens them by. None of them talks
    # to hardware: the plug-ins simulate their instruments.
    install(TARGETS ${QV_STANDIN_INSTALL_TARGETS}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT standins)
endif()

install(EXPORT qvAmporaTargets NAMESPACE qvAmpora:: DESTINATION ${QV_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/qvAmporaConfig.cmake.in
    ${CMAKE_BINARY_DIR}/install/qvAmporaConfig.cmake
    INSTALL_DESTINATION ${QV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/qvAmporaConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/qvAmporaConfig.cmake
    ${CMAKE_BINARY_DIR}/install/qvAmporaConfigVersion.cmake
    DESTINATION ${QV_INSTALL_CMAKEDIR})

# The pkg-config file names the prefix given at install time. Its flags carry the run path of
# the prefix's library folder, so a program built with them runs without LD_LIBRARY_PATH.
install(CODE "
    set(QV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(QV_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(QV_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(QV_PC_VERSION \"${PROJECT_VERSION}\")
    set(qv_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/qvAmpora.pc\")
    message(STATUS \"Installing: \${qv_file}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/cmake/qvAmpora.pc.in\" \"\${qv_file}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${qv_file}\")")

# The driver reads its share directory from /etc/velmora/share/share.dir, else
# /usr/local/velmora/share. The install leaves a share.dir naming the prefix's share directory
# under the prefix, and says how to make it the system's when the fallback does not fit.
install(CODE "
    set(qv_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    get_filename_component(qv_share \"${QV_INSTALL_SHAREDIR}\" ABSOLUTE BASE_DIR \"\${qv_prefix}\")
    set(qv_file \"\${qv_prefix}/${CMAKE_INSTALL_SYSCONFDIR}/velmora/share/share.dir\")
    if(IS_ABSOLUTE \"${CMAKE_INSTALL_SYSCONFDIR}\")
        set(qv_file \"${CMAKE_INSTALL_SYSCONFDIR}/velmora/share/share.dir\")
    endif()
    message(STATUS \"Installing: \$ENV{DESTDIR}\${qv_file}\")
    file(WRITE \"\$ENV{DESTDIR}\${qv_file}\" \"\${qv_share}\\n\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}\${qv_file}\")
    set(qv_system_file /etc/velmora/share/share.dir)
    set(qv_in_etc ${QV_INSTALL_SHARE_DIR_FILE_IN_ETC})
    if(qv_in_etc)
        message(STATUS \"Installing: \$ENV{DESTDIR}\${qv_system_file}\")
        file(WRITE \"\$ENV{DESTDIR}\${qv_system_file}\" \"\${qv_share}\\n\")
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}\${qv_system_file}\")
    else()
        set(qv_current /usr/local/velmora/share)
        if(EXISTS \${qv_system_file})
            file(READ \${qv_system_file} qv_current)
            string(REGEX REPLACE \"[ \\t\\r\\n/]+$\" \"\" qv_current \"\${qv_current}\")
            string(STRIP \"\${qv_current}\" qv_current)
        endif()
        if(NOT qv_current STREQUAL qv_share)
            message(STATUS \"The driver reads its explanation texts from the folder that \${qv_system_file} names, else from /usr/local/velmora/share: here \${qv_current}. To have it read \${qv_share}, run as root:\\n    install -D -m 644 \${qv_file} \${qv_system_file}\")
        endif()
    endif()")
