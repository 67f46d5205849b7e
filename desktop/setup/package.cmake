# The update package formats: the image header and its payload sum, the compatibility rules,
# "setup.ini" and the language table.
add_library(setup_package STATIC
    ${CMAKE_CURRENT_LIST_DIR}/compat_rules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image_header.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image_scan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/languages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setup_ini.cpp)
target_include_directories(setup_package PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(setup_package PUBLIC zelk_shared platform_core)

zelk_test(setup_package_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/compat_rules_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/image_header_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/image_scan_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/languages_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/setup_ini_test.cpp
    LIBS setup_package)
