# The layers of the product code and the build targets that enforce their order.
#
# Every product folder is one layer. A layer sees only its own folder and the folders of
# the layers below it: each layer's include directory holds nothing but a link named after
# its folder, so "koivi/x.h" resolves only for code whose layer is koivi or above it. An
# include against the order fails to compile. The order, bottom first:
#
#   abi  <- support <- qvslid <- koivi <- devices <- startup
#   startup <- translator, driver                          (libqvampora)
#   startup <- zel <- plugin <- impexp                      (libqvamporazel)
#
# The shared layers (support to startup) are compiled once per product library, so that
# raise sites carry that library's component word; qvcore_<word> gathers one library's
# copy into a static library. The exported functions of each library sit above all of it.

set(QV_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)
set(QV_LAYERS abi support qvslid koivi devices startup translator driver zel plugin impexp)
foreach(layer IN LISTS QV_LAYERS)
    file(MAKE_DIRECTORY ${QV_LAYER_ROOT}/${layer})
    if(NOT EXISTS ${QV_LAYER_ROOT}/${layer}/${layer})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${layer} ${QV_LAYER_ROOT}/${layer}/${layer} SYMBOLIC)
    endif()
    # Raise sites in headers name them from the project root, whichever link found them.
    add_compile_options(-fmacro-prefix-map=${QV_LAYER_ROOT}/${layer}/=)
endforeach()

# Contracts with outside libraries: seen by every layer and by the stand-ins.
add_library(qv_abi INTERFACE)
target_include_directories(qv_abi INTERFACE ${QV_LAYER_ROOT}/abi)

# The component word of each product library.
set(QV_WORD_qvampora qvampora)
set(QV_WORD_qvamporazel qvamporazel)

# qv_add_layer(<layer> LIBRARIES <component words...> [USES <layer>] [SOURCES <files...>])
# One target qv_<layer>_<word> per product library: an object library of the folder's
# sources whose include directories are its own folder and those of the layer it USES
# (and, through it, of every layer below). A layer without sources yet is an interface
# target, so that the layers above it already name it.
function(qv_add_layer layer)
    cmake_parse_arguments(L "" "USES" "LIBRARIES;SOURCES" ${ARGN})
    foreach(word IN LISTS L_LIBRARIES)
        set(t qv_${layer}_${word})
        if(L_SOURCES)
            add_library(${t} OBJECT ${L_SOURCES})
            set(scope PUBLIC)
            set_target_properties(${t} PROPERTIES
                POSITION_INDEPENDENT_CODE ON
                CXX_VISIBILITY_PRESET hidden
                VISIBILITY_INLINES_HIDDEN ON)
            add_dependencies(${t} qv_ivi_generated qv_catalogue_generated qv_core_generated)
        else()
            add_library(${t} INTERFACE)
            set(scope INTERFACE)
        endif()
        target_include_directories(${t} ${scope} ${QV_LAYER_ROOT}/${layer})
        if(L_USES)
            target_link_libraries(${t} ${scope} qv_${L_USES}_${word})
        else()
            # The bottom layer brings what every layer may use: the outside contracts, the
            # generated tables, the IVI engine's header and the dependencies.
            target_compile_definitions(${t} ${scope}
                QV_COMPONENT_WORD="${word}"
                QV_LIBRARY_NAMESPACE=${word})
            target_include_directories(${t} ${scope}
                ${QV_GENERATED_DIR} ${CMAKE_SOURCE_DIR}/standins/ivi/include)
            target_link_libraries(${t} ${scope} qv_abi qv_catalogue Boost::headers Threads::Threads ${CMAKE_DL_LIBS})
        endif()
    endforeach()
endfunction()

# qv_layer_sources(<variable> <folder>): every .cpp below the folder.
function(qv_layer_sources var folder)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    set(${var} ${sources} PARENT_SCOPE)
endfunction()

# qv_add_core_library(<name> <component word> LAYERS <layers...>)
# One product library's copy of the shared layers, gathered into one static library.
function(qv_add_core_library name word)
    cmake_parse_arguments(C "" "" "LAYERS" ${ARGN})
    add_library(${name} STATIC)
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LINKER_LANGUAGE CXX)
    foreach(layer IN LISTS C_LAYERS)
        target_link_libraries(${name} PUBLIC qv_${layer}_${word})
    endforeach()
endfunction()
