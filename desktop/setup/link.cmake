# Setup's device link: the connection thread and monitor, copies to the handheld, the agent calls.
add_library(setup_link_objects OBJECT
    ${CMAKE_CURRENT_LIST_DIR}/rapi_connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_copy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/agent_calls.cpp)
target_include_directories(setup_link_objects PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(setup_link_objects PUBLIC platform_core platform_ui zelk_shared)

add_library(setup_link STATIC $<TARGET_OBJECTS:setup_link_objects>)
target_include_directories(setup_link PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(setup_link PUBLIC platform_core platform_ui zelk_shared)
if(TARGET platform_rapi)
    target_link_libraries(setup_link PUBLIC platform_rapi)
endif()

# The unit tests run the link against an in-memory handheld (link_test_rapi) in place of the real
# remote API; the end-to-end tests in tests/device_link use the real one. The test program gets a
# folder of its own, since it lays out files beside itself as Setup's package folder would.
zelk_test(setup_link_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rapi_connection_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/device_copy_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/agent_calls_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/link_test_rapi.cpp
            $<TARGET_OBJECTS:setup_link_objects>
    LIBS platform_core platform_ui zelk_shared)
target_include_directories(setup_link_test PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(setup_link_test PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/setup_link)
