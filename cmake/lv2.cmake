# The LV2 bundle: the folder brevane-z60.lv2 in the build tree holds the
# description written here (manifest.ttl, brevane-z60.ttl, presets.ttl) and
# the plug-in and editor modules their own targets put beside it.
set(Z60_LV2_BUNDLE "${CMAKE_BINARY_DIR}/brevane-z60.lv2")

# The description's generator (tools/lv2ttl): its library holds everything
# but main(); the tests use it too.
file(GLOB LV2TTL_SOURCES CONFIGURE_DEPENDS tools/lv2ttl/*.cpp)
list(REMOVE_ITEM LV2TTL_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tools/lv2ttl/main.cpp)
add_library(z60lv2ttl STATIC ${LV2TTL_SOURCES})
target_include_directories(z60lv2ttl PUBLIC src tools)
target_link_libraries(z60lv2ttl PUBLIC z60plugin)
add_executable(z60-lv2ttl tools/lv2ttl/main.cpp)
target_link_libraries(z60-lv2ttl PRIVATE z60lv2ttl)

# Written whenever the generator (and so the parameter table or a factory
# preset) changed; building all builds the bundle.
set(Z60_LV2_TTL "${Z60_LV2_BUNDLE}/manifest.ttl" "${Z60_LV2_BUNDLE}/brevane-z60.ttl"
    "${Z60_LV2_BUNDLE}/presets.ttl")
add_custom_command(
    OUTPUT ${Z60_LV2_TTL}
    COMMAND z60-lv2ttl "${Z60_LV2_BUNDLE}"
    DEPENDS z60-lv2ttl
    COMMENT "Writing the LV2 bundle's description"
    VERBATIM)
add_custom_target(z60lv2bundle ALL DEPENDS ${Z60_LV2_TTL})

target_link_libraries(z60-tests PRIVATE z60lv2ttl)
target_compile_definitions(z60-tests PRIVATE Z60_LV2_BUNDLE_DIR="${Z60_LV2_BUNDLE}")
add_dependencies(z60-tests z60lv2bundle)
