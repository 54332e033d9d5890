# The core's layers as build targets. Each layer compiles its own folder and
# sees, besides itself, only the layers it links: its include path holds a
# view directory with one link named after the layer, so an include of a
# layer above ("job/..." from image/) finds no such file and fails to build.

set(TORVANE_LAYER_VIEWS ${PROJECT_BINARY_DIR}/layer_views)

# A view directory `name` whose entries link to source folders or files:
# torvane_make_view(name ENTRIES <link path> <source path> ...)
function(torvane_make_view name)
  cmake_parse_arguments(V "" "" "ENTRIES" ${ARGN})
  set(view ${TORVANE_LAYER_VIEWS}/${name})
  file(REMOVE_RECURSE ${view})
  while(V_ENTRIES)
    list(POP_FRONT V_ENTRIES link target)
    get_filename_component(parent ${view}/${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${target} ${view}/${link} SYMBOLIC)
  endwhile()
endfunction()

# torvane_add_layer(<folder> [DEPS <targets>] [EXCLUDE <sources>])
# Builds torvane_<folder> from <folder>/*.cpp; files named *_posix.cpp or
# *_win32.cpp are compiled on their platform only.
function(torvane_add_layer layer)
  cmake_parse_arguments(L "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${layer}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  if(L_EXCLUDE)
    list(REMOVE_ITEM sources ${L_EXCLUDE})
  endif()
  torvane_make_view(${layer} ENTRIES ${layer} ${PROJECT_SOURCE_DIR}/${layer})
  add_library(torvane_${layer} STATIC ${sources})
  target_include_directories(torvane_${layer} PUBLIC ${TORVANE_LAYER_VIEWS}/${layer})
  target_link_libraries(torvane_${layer} PUBLIC ${L_DEPS})
endfunction()
