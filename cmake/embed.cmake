# Embeds binary files into targets as C++ byte arrays.
#
# Included from a CMakeLists.txt, this file defines
#
#   z60_embed(<target> <file> <symbol> [NAMESPACE <ns>] [HEADER <header>])
#
# which adds to <target> a source generated at build time from <file>:
#
#   extern const unsigned char <symbol>[];      // the file's bytes
#   extern const unsigned int <symbol>_SIZE;    // their number
#
# (inside namespace <ns> if given; the generated source includes <header> if
# given, so that the compiler checks it against the declarations there). The
# file stays the only source: the array
# is regenerated whenever the file or this script changes.
#
# Run as a script (cmake -P), it does the generation itself:
#
#   cmake -DIN=<file> -DOUT=<source> -DSYMBOL=<symbol> [-DNAMESPACE=<ns>]
#         [-DHEADER=<header>] -P embed.cmake

if(CMAKE_SCRIPT_MODE_FILE)
    foreach(var IN ITEMS IN OUT SYMBOL)
        if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
            message(FATAL_ERROR "embed: ${var} is not set")
        endif()
    endforeach()
    if(NOT EXISTS "${IN}")
        message(FATAL_ERROR "embed: ${IN} does not exist")
    endif()
    file(SIZE "${IN}" size)
    if(size EQUAL 0)
        # A zero-length array is not valid C++; an empty resource is a mistake anyway.
        message(FATAL_ERROR "embed: ${IN} is empty")
    endif()
    file(READ "${IN}" hex HEX)
    # Sixteen bytes to a line, each as 0xNN followed by a comma.
    string(REPEAT "[0-9a-f]" 32 line)
    string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    set(open "")
    set(close "")
    if(DEFINED NAMESPACE AND NOT "${NAMESPACE}" STREQUAL "")
        set(open "namespace ${NAMESPACE} {\n\n")
        set(close "\n}  // namespace ${NAMESPACE}\n")
    endif()
    set(include "")
    if(DEFINED HEADER AND NOT "${HEADER}" STREQUAL "")
        set(include "#include \"${HEADER}\"\n\n")
    endif()
    get_filename_component(name "${IN}" NAME)
    file(WRITE "${OUT}"
        "// Generated at build time from ${name}; do not edit.\n"
        "${include}"
        "${open}"
        "extern const unsigned char ${SYMBOL}[] = {\n${hex}\n};\n"
        "extern const unsigned int ${SYMBOL}_SIZE = ${size};\n"
        "${close}")
    return()
endif()

set(Z60_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(z60_embed target file symbol)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "NAMESPACE;HEADER" "")
    get_filename_component(in "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(out "${CMAKE_CURRENT_BINARY_DIR}/embed/${symbol}.cpp")
    add_custom_command(
        OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -DSYMBOL=${symbol}
                "-DNAMESPACE=${arg_NAMESPACE}" "-DHEADER=${arg_HEADER}" -P "${Z60_EMBED_SCRIPT}"
        DEPENDS "${in}" "${Z60_EMBED_SCRIPT}"
        COMMENT "Embedding ${file} as ${symbol}"
        VERBATIM)
    target_sources(${target} PRIVATE "${out}")
endfunction()

# z60_embed_set(<target> <symbol> HEADER <header> [NAMESPACE <ns>] FILES <file>...)
#
# Embeds each file as z60_embed does (symbols <symbol>_0, <symbol>_1, ...)
# and adds a table of them in the order given:
#
#   extern const EmbeddedFile <symbol>[];   // {bytes, size, name without extension}
#   extern const int <symbol>_COUNT;
#
# EmbeddedFile is declared in <header>, which the table's source includes.
function(z60_embed_set target symbol)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "NAMESPACE;HEADER" "FILES")
    set(decls "")
    set(rows "")
    set(i 0)
    foreach(file IN LISTS arg_FILES)
        z60_embed(${target} "${file}" ${symbol}_${i} NAMESPACE "${arg_NAMESPACE}")
        get_filename_component(stem "${file}" NAME_WE)
        string(APPEND decls "extern const unsigned char ${symbol}_${i}[];\n"
                            "extern const unsigned int ${symbol}_${i}_SIZE;\n")
        string(APPEND rows "    {${symbol}_${i}, ${symbol}_${i}_SIZE, \"${stem}\"},\n")
        math(EXPR i "${i} + 1")
    endforeach()
    set(open "")
    set(close "")
    if(NOT "${arg_NAMESPACE}" STREQUAL "")
        set(open "namespace ${arg_NAMESPACE} {\n\n")
        set(close "\n}  // namespace ${arg_NAMESPACE}\n")
    endif()
    set(out "${CMAKE_CURRENT_BINARY_DIR}/embed/${symbol}.cpp")
    string(CONCAT text
        "// Generated from the list of embedded files; do not edit.\n"
        "#include \"${arg_HEADER}\"\n\n${open}${decls}\n"
        "extern const EmbeddedFile ${symbol}[] = {\n${rows}};\n"
        "extern const int ${symbol}_COUNT = ${i};\n${close}")
    file(GENERATE OUTPUT "${out}" CONTENT "${text}")
    target_sources(${target} PRIVATE "${out}")
endfunction()
