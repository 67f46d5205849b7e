# The platform layer knows nothing of this product: no file under platform/ includes the system
# code (shared/, desktop/, device/) or the emulated handheld (emulator/).
#
# Run at configure time (included from the top CMakeLists.txt) and as the test
# "platform_layer_includes" (cmake -DZELK_SOURCE_DIR=... -P platform/layer_check.cmake), so a
# forbidden include fails both the build's configuration and the suite.
#
# The handheld OS layer (platform/ce) still takes the product's records, addresses and ROM identity
# from shared/ until the emulator hands its device model in; its files that do are listed below.
# The list only shrinks: a file off the list that includes product code fails, and so does a listed
# file that no longer does (take it off).
set(zelk_platform_product_includes_left
    platform/ce/device_state.cpp
    platform/ce/device_state_test.cpp
    platform/ce/kernel.cpp
    platform/ce/kernel_test.cpp
    platform/ce/phys.cpp
    platform/ce/phys_test.cpp)

file(GLOB_RECURSE zelk_platform_files RELATIVE ${ZELK_SOURCE_DIR}
     ${ZELK_SOURCE_DIR}/platform/*.h ${ZELK_SOURCE_DIR}/platform/*.cpp)
set(zelk_layer_errors "")
foreach(file ${zelk_platform_files})
    file(STRINGS ${ZELK_SOURCE_DIR}/${file} product_includes
         REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](shared|desktop|device|emulator)/")
    list(FIND zelk_platform_product_includes_left ${file} listed)
    if(product_includes AND listed EQUAL -1)
        string(APPEND zelk_layer_errors "\n  ${file}: ${product_includes}")
    elseif(NOT product_includes AND NOT listed EQUAL -1)
        string(APPEND zelk_layer_errors
               "\n  ${file} includes no product code any more: take it off the list")
    endif()
endforeach()
if(zelk_layer_errors)
    message(FATAL_ERROR "platform/ must not include shared/, desktop/, device/ or emulator/:"
                        "${zelk_layer_errors}")
endif()
