# Setup's application, main window, shared dialogs, flows and desktop integration, and the Setup
# program itself, which lands in the update package folder beside "setup.ini" and the agent.
add_library(setup_wizard STATIC
    ${CMAKE_CURRENT_LIST_DIR}/activesync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pending_pages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setup_app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setup_dlg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setup_resources.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wizard_common.cpp)
target_include_directories(setup_wizard PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(setup_wizard PUBLIC setup_link setup_package platform_ui platform_registry
                                          platform_serial platform_core zelk_shared)

add_executable(Setup ${CMAKE_CURRENT_LIST_DIR}/setup_main.cpp)
target_link_libraries(Setup PRIVATE setup_wizard)
set_target_properties(Setup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZELK_PACKAGE_DIR})

# Unit tests: the shared dialogs, the main window, the flows and the desktop integration against
# the in-memory handheld of the link tests.
zelk_test(setup_wizard_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wizard_common_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/setup_app_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/activesync_test.cpp
    LIBS setup_wizard
    PROPERTIES RESOURCE_LOCK desktop_sync_programs)

# The desktop sync programs' stand-in that Setup stops and starts again.
if(NOT TARGET syncmgr_standin)
    add_subdirectory(${CMAKE_SOURCE_DIR}/desktop/syncmgr ${CMAKE_BINARY_DIR}/desktop/syncmgr)
endif()
