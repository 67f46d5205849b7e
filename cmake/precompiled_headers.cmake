# Precompiled headers: the standard library headers nearly every file includes (and GoogleTest for
# the tests) are parsed once per build tree instead of once per file, which takes two fifths of
# the build's time off. zelk_precompile_headers() runs after every folder is added and gives each
# C++ target of the tree the header set built with its own kind of code: position-independent
# executables, position-independent libraries, or tests (ZELK_TEST_COMPILE_OPTIONS, see zelk_test).
#
# g++ only (clang refuses a header built at another optimisation level). Files still include what
# they use: the forced header is only a cache, and ZELK_PCH=OFF builds without it.
#
# g++ 12 forgets that code inlined from a precompiled libstdc++ header is a system header's, and
# warns falsely in it (array-bounds, stringop-overread, maybe-uninitialized in std::string,
# std::function and std::regex); the files below, where it does, are built without the header set
# so that those warnings keep their force everywhere.
set(ZELK_PCH_SKIP
    desktop/kitdrop/package.cpp
    device/selfdiag/bluetooth_page.cpp
    device/selfdiag/config_page.cpp
    device/selfdiag/self_diag_dlg_test.cpp
    device/selfdiag/text_log_test.cpp
    device/tests/led/led_dlg.cpp
    tests/handheld_view/handheld_view_test.cpp
    tests/setup/setup_tmux_test.cpp
    tests/suite/suite_e2e_test.cpp)

set(ZELK_PCH_STD_HEADERS
    <algorithm> <array> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string>
    <string_view> <thread> <vector>)

# Every target defined in `dir` and the folders below it.
function(zelk_targets_below out dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
        zelk_targets_below(below ${sub})
        list(APPEND targets ${below})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# A target that only builds one header set; `pic` is the code model of the targets that use it.
function(zelk_pch_holder name pic)
    add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/cmake/precompiled_headers.cpp)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ${pic})
    target_precompile_headers(${name} PRIVATE ${ZELK_PCH_STD_HEADERS} ${ARGN})
endfunction()

function(zelk_precompile_headers)
    if(NOT ZELK_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        return()
    endif()
    zelk_targets_below(targets ${CMAKE_SOURCE_DIR})

    zelk_pch_holder(zelk_pch_executable OFF)
    # Executables are built -fPIE; a header set built without it is refused.
    target_compile_options(zelk_pch_executable PRIVATE -fPIE)
    zelk_pch_holder(zelk_pch_library ON)
    zelk_pch_holder(zelk_pch_test OFF <gtest/gtest.h>)
    target_compile_options(zelk_pch_test PRIVATE -fPIE ${ZELK_TEST_COMPILE_OPTIONS})
    target_link_libraries(zelk_pch_test PRIVATE GTest::gtest)

    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
        # A target built with options of its own (for size: -Os defines a macro the header set
        # was built without) compiles its few files without it.
        get_target_property(ownOptions ${target} ZELK_NO_PCH)
        if(NOT sources OR ownOptions)
            continue()
        endif()
        # Set in the target's folder, where its sources' properties are read; harmless for a
        # target the file is not part of.
        foreach(skip ${ZELK_PCH_SKIP})
            set_property(SOURCE ${CMAKE_SOURCE_DIR}/${skip} TARGET_DIRECTORY ${target}
                         PROPERTY SKIP_PRECOMPILE_HEADERS ON)
        endforeach()
        get_target_property(isTest ${target} ZELK_TEST)
        if(isTest)
            target_precompile_headers(${target} REUSE_FROM zelk_pch_test)
        elseif(type STREQUAL "EXECUTABLE")
            target_precompile_headers(${target} REUSE_FROM zelk_pch_executable)
        else()
            target_precompile_headers(${target} REUSE_FROM zelk_pch_library)
        endif()
    endforeach()
endfunction()
