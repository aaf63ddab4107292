# The LV2 bundle: the folder brevane-z60.lv2 in the build tree holds the
# description written here (manifest.ttl, brevane-z60.ttl, presets.ttl) and
# the plug-in and editor modules their own targets put beside it.
set(Z60_LV2_BUNDLE "${CMAKE_BINARY_DIR}/brevane-z60.lv2")

# The LV2 plug-in module (src/lv2), in the bundle folder: exports
# lv2_descriptor and nothing else.
file(GLOB LV2_SOURCES CONFIGURE_DEPENDS src/lv2/*.cpp)
add_library(z60lv2 MODULE ${LV2_SOURCES})
target_link_libraries(z60lv2 PRIVATE z60plugin)
set_target_properties(z60lv2 PROPERTIES OUTPUT_NAME brevane-z60 PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${Z60_LV2_BUNDLE}")
target_link_options(z60lv2 PRIVATE
    "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/lv2_exports.map"
    "-Wl,--no-undefined")
set_property(TARGET z60lv2 APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/lv2_exports.map)
add_dependencies(z60-tests z60lv2)
target_compile_definitions(z60-tests PRIVATE Z60_LV2_PATH="$<TARGET_FILE:z60lv2>")
# The LV2 module's run beside the CLAP module's process, through the tests'
# LV2 host and our CLAP host.
target_sources(z60-bench PRIVATE tests/support/lv2_test_host.cpp)
target_link_libraries(z60-bench PRIVATE z60host)
target_compile_definitions(z60-bench PRIVATE Z60_LV2_PATH="$<TARGET_FILE:z60lv2>"
    Z60_PLUGIN_PATH="$<TARGET_FILE:brevane-z60>")
add_dependencies(z60-bench z60lv2 brevane-z60)

# The LV2 editor (src/lv2ui): the UI module of the LV2 bundle, with its own
# copy of the editor and the curve job; exports lv2ui_descriptor and nothing else.
pkg_check_modules(LV2 REQUIRED IMPORTED_TARGET lv2)
file(GLOB LV2UI_SOURCES CONFIGURE_DEPENDS src/lv2ui/*.cpp)
add_library(z60lv2ui MODULE ${LV2UI_SOURCES})
target_link_libraries(z60lv2ui PRIVATE z60plugin PkgConfig::LV2)
set_target_properties(z60lv2ui PROPERTIES PREFIX "" OUTPUT_NAME brevane-z60-ui
    LIBRARY_OUTPUT_DIRECTORY "${Z60_LV2_BUNDLE}")
target_link_options(z60lv2ui PRIVATE
    "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/lv2ui_exports.map"
    "-Wl,--no-undefined")
set_property(TARGET z60lv2ui APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/lv2ui_exports.map)
add_dependencies(z60-tests z60lv2ui)
target_link_libraries(z60-tests PRIVATE PkgConfig::LV2)
target_compile_definitions(z60-tests PRIVATE Z60_LV2UI_PATH="$<TARGET_FILE:z60lv2ui>")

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

# Foreign LV2 hosts (tests/lv2_hosts_test.cpp): lv2file, lv2apply, jalv and
# Ardour's session tools run against the bundle in the build tree. The spy
# module is preloaded into jalv to write down what its editor sends the host.
add_library(z60-suil-spy MODULE tests/lv2spy/suil_spy.cpp)
target_link_libraries(z60-suil-spy PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(z60-tests z60-suil-spy)
target_compile_definitions(z60-tests PRIVATE Z60_SUIL_SPY_PATH="$<TARGET_FILE:z60-suil-spy>")
