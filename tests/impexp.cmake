# The attribute table generator of configuration documents.
if(NOT QV_FUZZ)
    qv_add_script_test(NAME ivi_attributes_generator_test
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/impexp/gen_ivi_attributes_test.py)
endif()

# Attribute configurations through the public functions of independent-channels sessions on
# simulated instruments.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    qv_add_gtest(NAME attribute_configuration_end_to_end_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/impexp/attribute_configuration_end_to_end_test.cpp
        LIBS qvampora ivi_standin sysapi_standin qvxlator_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
                    QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>" QV_STAGED_SHARE_DIR="${QV_STAGED_SHARE_DIR}"
        DEPENDS simplugins qvamporazel qv_explanation_files)
    if(TARGET attribute_configuration_end_to_end_test)
        target_include_directories(attribute_configuration_end_to_end_test PRIVATE
            ${CMAKE_SOURCE_DIR}/standins/xlator/include)
    endif()
endif()

# One session's configuration imported and exported from several threads at once.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    qv_add_gtest(NAME attribute_configuration_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/impexp/attribute_configuration_concurrency_test.cpp
        LIBS qvampora ivi_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
        DEPENDS simplugins qvamporazel
        CONCURRENCY)
endif()

# The LCR compensation section of documents on a simulated LCR meter.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    qv_add_gtest(NAME lcr_compensation_documents_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/impexp/lcr_compensation_documents_test.cpp
        LIBS qvampora ivi_standin qvxlator_standin ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
                    QV_LIBQVAMPORA_PATH="$<TARGET_FILE:qvampora>" QV_STAGED_SHARE_DIR="${QV_STAGED_SHARE_DIR}"
        DEPENDS simplugins qvamporazel qv_explanation_files)
    if(TARGET lcr_compensation_documents_test)
        target_include_directories(lcr_compensation_documents_test PRIVATE
            ${CMAKE_SOURCE_DIR}/standins/xlator/include)
    endif()
endif()

# Exports among imports on one session of each kind, from seven threads.
if(TARGET qvampora AND TARGET qvamporazel AND TARGET simplugins)
    qv_add_gtest(NAME attribute_configuration_states_concurrency_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/impexp/attribute_configuration_states_concurrency_test.cpp
        LIBS qvampora ivi_standin Threads::Threads ${CMAKE_DL_LIBS}
        DEFINITIONS QV_SIMPLUGIN_DIR="${QV_SIMPLUGIN_DIR}" QV_LIBQVAMPORAZEL_PATH="$<TARGET_FILE:qvamporazel>"
        DEPENDS simplugins qvamporazel
        CONCURRENCY)
endif()
