# The graphical host's language functions are found in the process's global symbol
# scope: one program exports both (-rdynamic), one only GetLangStr, one neither.
foreach(variant IN ITEMS both getlangstr_only none)
    qv_add_gtest(NAME host_language_${variant}_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/language/host_language_test.cpp)
    if(NOT TARGET host_language_${variant}_test)
        continue()
    endif()
    if(variant STREQUAL "both")
        target_compile_definitions(host_language_${variant}_test PRIVATE QV_HOST_GETLANGSTR QV_HOST_PSTRCMP)
    elseif(variant STREQUAL "getlangstr_only")
        target_compile_definitions(host_language_${variant}_test PRIVATE QV_HOST_GETLANGSTR)
    endif()
    if(NOT variant STREQUAL "none")
        set_target_properties(host_language_${variant}_test PROPERTIES ENABLE_EXPORTS ON)
    endif()
endforeach()

# The graphical host's openings with and without the host's language functions.
if(TARGET qvdriver_core AND TARGET simplugins)
    foreach(variant IN ITEMS host plain)
        qv_add_gtest(NAME gx_opening_language_${variant}_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/language/gx_opening_language_test.cpp
            LIBS qvdriver_core ivi_standin ${CMAKE_DL_LIBS}
            DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>"
            DEPENDS simplugins qvampora)
        if(TARGET gx_opening_language_${variant}_test AND variant STREQUAL "host")
            target_compile_definitions(gx_opening_language_${variant}_test PRIVATE QV_HOST_LANGUAGE_FUNCTIONS)
            set_target_properties(gx_opening_language_${variant}_test PROPERTIES ENABLE_EXPORTS ON)
        endif()
    endforeach()
endif()

# Two first users of the language accessor meeting in the host's language lookup, which the
# host's stand-in holds them in.
if(TARGET gxhost_language_standin)
    qv_add_gtest(NAME language_accessor_first_use_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/language/language_accessor_first_use_concurrency_test.cpp
        LIBS qvcore_zel gxhost_language_standin Threads::Threads
        CONCURRENCY)
    # The host's language and its comparison of its length-prefixed texts.
    qv_add_gtest(NAME gxhost_language_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/language/gxhost_language_test.cpp
        LIBS gxhost_language_standin Threads::Threads)
endif()
