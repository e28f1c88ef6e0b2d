# Both product libraries load into one process and export exactly their lists.
qv_add_gtest(NAME library_loading_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/libraries/library_loading_test.cpp
    LIBS ${CMAKE_DL_LIBS}
    DEFINITIONS
        QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>"
        QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
        QV_XLATOR_MANAGER_PATH="$<TARGET_FILE:qvxlator_standin>"
    DEPENDS qvampora qvamporazel qvxlator_standin)

if(NOT QV_FUZZ)
    foreach(lib qvampora qvamporazel)
        get_target_property(lists ${lib} QV_EXPORT_LISTS)
        qv_add_script_test(NAME exports_${lib}
            COMMAND ${CMAKE_SOURCE_DIR}/tools/check_exports.py $<TARGET_FILE:${lib}> ${lists})
    endforeach()
endif()

# A library whose constructor opens sessions, loaded on one thread while another makes a first
# opening: the openings never wait for each other through the loader's lock.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    add_library(opening_constructor_library MODULE ${CMAKE_CURRENT_LIST_DIR}/libraries/opening_constructor_library.cpp)
    target_link_libraries(opening_constructor_library PRIVATE qvampora)
    qv_add_gtest(NAME loading_while_opening_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/libraries/loading_while_opening_concurrency_test.cpp
        LIBS qvampora ivi_standin Threads::Threads ${CMAKE_DL_LIBS}
        DEFINITIONS
            QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
            QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
            QV_OPENING_CONSTRUCTOR_LIBRARY="$<TARGET_FILE:opening_constructor_library>"
        DEPENDS simplugins qvamporazel opening_constructor_library
        CONCURRENCY)
    if(TARGET loading_while_opening_concurrency_test)
        set_target_properties(loading_while_opening_concurrency_test PROPERTIES ENABLE_EXPORTS ON)
    endif()
endif()

# A library whose destructor closes an independent-channels session, unloaded while the errors of
# calls on that session are described. The plug-in finds the translator manager by name: one run
# has the manager's folder on the library path, as an installation has it beside the plug-in, the
# other runs where no manager can be found.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins AND TARGET qvxlator_standin)
    add_library(closing_destructor_library MODULE ${CMAKE_CURRENT_LIST_DIR}/libraries/closing_destructor_library.cpp)
    target_link_libraries(closing_destructor_library PRIVATE qvampora)
    foreach(variant IN ITEMS "" _without_manager)
        set(t unloading_while_describing${variant}_concurrency_test)
        if(variant STREQUAL "")
            set(manager 1)
            set(environment ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:qvxlator_standin>")
        else()
            set(manager 0)
            set(environment)
        endif()
        qv_add_gtest(NAME ${t}
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/libraries/unloading_while_describing_concurrency_test.cpp
            LIBS qvampora ivi_standin Threads::Threads ${CMAKE_DL_LIBS}
            DEFINITIONS
                QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}"
                QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
                QV_CLOSING_DESTRUCTOR_LIBRARY="$<TARGET_FILE:closing_destructor_library>"
                QV_MANAGER_ON_LIBRARY_PATH=${manager}
            DEPENDS simplugins qvamporazel closing_destructor_library qvxlator_standin
            ${environment}
            CONCURRENCY)
        if(TARGET ${t})
            set_target_properties(${t} PROPERTIES ENABLE_EXPORTS ON)
        endif()
    endforeach()
endif()
