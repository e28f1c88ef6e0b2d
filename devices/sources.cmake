# The product rows, generated from their list.
set(qv_products_list ${CMAKE_SOURCE_DIR}/tools/products/products.txt)
set(qv_products_inc ${QV_GENERATED_DIR}/products/products.inc)
file(MAKE_DIRECTORY ${QV_GENERATED_DIR}/products)
add_custom_command(OUTPUT ${qv_products_inc}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_products.py ${qv_products_list} ${qv_products_inc}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_products.py ${qv_products_list}
    COMMENT "Product rows from their list")
list(APPEND QV_CORE_GENERATED_SOURCES ${qv_products_inc})
