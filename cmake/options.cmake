# Build options shared by every target of the project.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

find_package(Threads REQUIRED)

# Z60_SANITIZE: build everything with AddressSanitizer and UndefinedBehaviorSanitizer.
# Z60_TSAN: build everything with ThreadSanitizer (for the threaded tests).
option(Z60_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(Z60_TSAN "Build with ThreadSanitizer" OFF)
if(Z60_SANITIZE AND Z60_TSAN)
    message(FATAL_ERROR "Z60_SANITIZE and Z60_TSAN cannot be combined")
endif()
if(Z60_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(Z60_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# Warnings on everywhere; no fast-math (the engine relies on NaN tests).
add_compile_options(-Wall -Wextra -fno-fast-math)
# GCC 12 reports impossible overlaps inside std::string's operator+ when
# inlined at -O2 (a known false positive of that release).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-restrict)
endif()
