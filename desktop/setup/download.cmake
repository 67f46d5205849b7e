# The USB boot-loader download: the worker thread of the update progress page.
add_library(setup_download STATIC ${CMAKE_CURRENT_LIST_DIR}/download.cpp)
target_include_directories(setup_download PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(setup_download PUBLIC setup_package platform_serial platform_ui platform_core)

zelk_test(setup_download_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_test.cpp
    LIBS setup_download)
