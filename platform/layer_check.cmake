# The platform layer knows nothing of this product: no file under platform/ includes the system
# code (shared/, desktop/, device/) or the emulated handheld (emulator/). What makes the handheld
# this device is handed in by the emulator (platform/ce/device_model.h).
#
# Run at configure time (included from the top CMakeLists.txt) and as the test
# "platform_layer_includes" (cmake -DZELK_SOURCE_DIR=... -P platform/layer_check.cmake), so a
# forbidden include fails both the build's configuration and the suite.
file(GLOB_RECURSE zelk_platform_files RELATIVE ${ZELK_SOURCE_DIR}
     ${ZELK_SOURCE_DIR}/platform/*.h ${ZELK_SOURCE_DIR}/platform/*.cpp)
set(zelk_layer_errors "")
foreach(file ${zelk_platform_files})
    file(STRINGS ${ZELK_SOURCE_DIR}/${file} product_includes
         REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](shared|desktop|device|emulator)/")
    if(product_includes)
        string(APPEND zelk_layer_errors "\n  ${file}: ${product_includes}")
    endif()
endforeach()
if(zelk_layer_errors)
    message(FATAL_ERROR "platform/ must not include shared/, desktop/, device/ or emulator/:"
                        "${zelk_layer_errors}")
endif()
