# The resource-name parsing of independent-channels sessions uses the dispatch framework
# and belongs to the plug-in library only.
set(qv_plugin_only_sources ${CMAKE_SOURCE_DIR}/qvslid/sessionManagement/parseResourceName.cpp)
list(REMOVE_ITEM QV_CORE_SOURCES ${qv_plugin_only_sources})
list(APPEND QV_ZEL_SOURCES ${qv_plugin_only_sources})
