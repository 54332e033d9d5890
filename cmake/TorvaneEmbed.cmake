# Files a program carries inside it (the monitor's pages), turned into C++ at
# build time: each file becomes a std::string_view constant in one generated
# header, remade whenever one of the files changes.
#
# torvane_embed_files(<target> HEADER <name.h> NAMESPACE <ns> FILES <file>...)
# adds the header to <target>'s sources and its folder to the target's own
# include path. A file named "status.html" becomes <ns>::kStatusHtml.
#
# Run as a script (cmake -P) it writes one such header:
#   -DOUTPUT=<header> -DNAMESPACE=<ns> -DFILES=<file>;...

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(TORVANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

  function(torvane_embed_files target)
    cmake_parse_arguments(E "" "HEADER;NAMESPACE" "FILES" ${ARGN})
    set(dir ${PROJECT_BINARY_DIR}/embedded/${target})
    set(header ${dir}/${E_HEADER})
    string(REPLACE ";" "$<SEMICOLON>" files "${E_FILES}")
    add_custom_command(
      OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -DOUTPUT=${header} -DNAMESPACE=${E_NAMESPACE} -DFILES=${files} -P
              ${TORVANE_EMBED_SCRIPT}
      DEPENDS ${E_FILES} ${TORVANE_EMBED_SCRIPT}
      COMMENT "Embedding ${E_HEADER}"
      VERBATIM)
    target_sources(${target} PRIVATE ${header})
    target_include_directories(${target} PRIVATE ${dir})
  endfunction()
  return()
endif()

set(text "// Made at build time from the files named below; edit those, not this.\n#pragma once\n\n")
string(APPEND text "#include <string_view>\n\nnamespace ${NAMESPACE} {\n")
# A line of the literal holds 32 bytes.
string(REPEAT "[0-9a-f][0-9a-f]" 32 line_bytes)
foreach(file IN LISTS FILES)
  get_filename_component(file_name ${file} NAME)
  string(REGEX MATCHALL "[A-Za-z0-9]+" words "${file_name}")
  set(name k)
  foreach(word IN LISTS words)
    string(SUBSTRING ${word} 0 1 first)
    string(TOUPPER ${first} first)
    string(SUBSTRING ${word} 1 -1 rest)
    string(APPEND name ${first}${rest})
  endforeach()
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # Every byte as an escape: the text needs no quoting and no escape runs
  # into the next byte.
  string(REGEX REPLACE "(${line_bytes})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(REPLACE "\n" "\"\n    \"" escaped "${escaped}")
  string(APPEND text "\n// ${file_name}\ninline constexpr std::string_view ${name}{\n    \"${escaped}\",\n    ${size}};\n")
endforeach()
string(APPEND text "\n}  // namespace ${NAMESPACE}\n")
file(WRITE ${OUTPUT} "${text}")
