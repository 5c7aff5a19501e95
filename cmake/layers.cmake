# The program's layers, one static library per folder of src/, each linking
# only the layers below it:
#
#   commands ─▶ cli, search, report
#   search, report ─▶ todo ─▶ base ─▶ os
#   cli ─▶ base
#
# A layer sees the headers of itself and of the layers below it, and no
# others: its include path is a folder of links to just those folders of
# src/, so that an #include that climbs ("report/..." from todo/) fails to
# build, in a source or in a header: each header is compiled on its own
# too (quillmark_layer_headers). Included by CMakeLists.txt and by
# tests/fuzz/CMakeLists.txt with QUILLMARK_ROOT set to the source tree;
# QUILLMARK_LAYER_OPTIONS are extra compile options for every layer (the
# fuzz build's coverage feedback).

option(QUILLMARK_PORTABLE
       "Build the portable POSIX implementation of the system layer, also on Linux" OFF)

# quillmark_layer(NAME SOURCES... [DEPENDS LAYER...]) makes the library
# quillmark_NAME from src/NAME/ SOURCES. DEPENDS lists the layers right
# below; those below them come along.
function(quillmark_layer name)
  cmake_parse_arguments(LAYER "" "" "SOURCES;DEPENDS" ${ARGN})
  set(visible ${name})
  foreach(dep ${LAYER_DEPENDS})
    get_property(below GLOBAL PROPERTY QUILLMARK_LAYER_${dep})
    list(APPEND visible ${below})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  set_property(GLOBAL PROPERTY QUILLMARK_LAYER_${name} ${visible})

  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(layer ${visible})
    file(CREATE_LINK ${QUILLMARK_ROOT}/src/${layer} ${view}/${layer} SYMBOLIC)
  endforeach()

  list(TRANSFORM LAYER_SOURCES PREPEND ${QUILLMARK_ROOT}/src/${name}/)
  add_library(quillmark_${name} STATIC ${LAYER_SOURCES})
  target_include_directories(quillmark_${name} PRIVATE ${view})
  target_compile_features(quillmark_${name} PUBLIC cxx_std_20)
  target_compile_options(quillmark_${name} PRIVATE ${QUILLMARK_LAYER_OPTIONS})
  list(TRANSFORM LAYER_DEPENDS PREPEND quillmark_)
  target_link_libraries(quillmark_${name} PUBLIC ${LAYER_DEPENDS})
  quillmark_layer_headers(${name} ${view})
endfunction()

# quillmark_layer_headers(NAME VIEW) compiles each header of src/NAME/ alone,
# first in a translation unit of its own, against the layer's view VIEW: a
# header that climbs a layer, or that leans on an include made before it,
# fails the build, even when no source of its layer includes it. The units
# make the object library quillmark_NAME_headers, which the layer's library
# waits for and which adds nothing to it. The glob picks up a new header at
# the next build.
function(quillmark_layer_headers name view)
  file(GLOB headers CONFIGURE_DEPENDS ${QUILLMARK_ROOT}/src/${name}/*.h)
  set(units)
  foreach(header ${headers})
    get_filename_component(file ${header} NAME)
    set(unit ${CMAKE_BINARY_DIR}/layer_headers/${name}/${file}.cpp)
    # Written only when it changes, so that configuring again rebuilds nothing.
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${name}/${file}\"\n")
    list(APPEND units ${unit})
  endforeach()
  if(NOT units)
    return()
  endif()
  set(check quillmark_${name}_headers)
  add_library(${check} OBJECT ${units})
  # The layer's own view, and the include paths and definitions of what
  # the layer links (those set after quillmark_layer too, such as a
  # package's headers).
  target_include_directories(${check} PRIVATE ${view}
    $<TARGET_PROPERTY:quillmark_${name},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${check} PRIVATE
    $<TARGET_PROPERTY:quillmark_${name},COMPILE_DEFINITIONS>)
  target_compile_features(${check} PRIVATE cxx_std_20)
  target_compile_options(${check} PRIVATE ${QUILLMARK_LAYER_OPTIONS})
  add_dependencies(quillmark_${name} ${check})
endfunction()

# The system layer: one implementation per system, chosen here.
if(WIN32)
  # Win32 and ntdll's NtCreateFile, with the shared parts in windows_error.h.
  quillmark_layer(os SOURCES windows_files.cpp windows_process.cpp)
  target_link_libraries(quillmark_os PUBLIC ntdll)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT QUILLMARK_PORTABLE)
  quillmark_layer(os SOURCES os_linux.cpp posix_error.cpp posix_files.cpp posix_process.cpp
                  cgroup_memory.cpp)
else()
  # The cgroup reader is built for its tests; only Linux uses it.
  quillmark_layer(os SOURCES os_posix.cpp posix_error.cpp posix_files.cpp posix_process.cpp
                  cgroup_memory.cpp)
endif()
target_link_libraries(quillmark_os PUBLIC Threads::Threads)
# Symbols bound at start, while the stack is shallow: binding one lazily
# on first call takes kilobytes of stack wherever that call happens. The
# flags of ELF linkers (Linux, the BSDs); the macOS and Windows linkers
# have none such (Windows binds every import at start).
if(NOT APPLE AND NOT WIN32)
  target_link_options(quillmark_os INTERFACE -Wl,-z,now -Wl,-z,relro)
endif()

quillmark_layer(base DEPENDS os SOURCES
  fatal.cpp growable_array.cpp memory.cpp output.cpp parallel.cpp terminal_text.cpp
  text_storage.cpp thread_policy.cpp threads.cpp utf8.cpp work_scheduler.cpp)
quillmark_layer(todo DEPENDS base SOURCES
  match.cpp priority.cpp todo_line.cpp timestamp.cpp todo.cpp todo_sort.cpp)
quillmark_layer(search DEPENDS todo SOURCES
  collect.cpp dir_cache.cpp file_scanner.cpp find_todo.cpp line_scanner.cpp search.cpp tree.cpp
  walk_plan.cpp walk_tasks.cpp walk_threads.cpp)
quillmark_layer(report DEPENDS todo SOURCES
  csv.cpp json.cpp listing.cpp tab_writer.cpp terminal.cpp)
quillmark_layer(cli DEPENDS base SOURCES
  dispatcher.cpp flags.cpp)
quillmark_layer(commands DEPENDS cli search report SOURCES
  export.cpp options.cpp parse.cpp show.cpp version.cpp)
include(${QUILLMARK_ROOT}/cmake/version.cmake)
set_property(SOURCE ${QUILLMARK_ROOT}/src/commands/version.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS QUILLMARK_VERSION="${QUILLMARK_VERSION}")

# What the program and the tests link: every layer, and all of src/ for
# headers (tests reach into each layer).
add_library(quillmark_lib INTERFACE)
target_link_libraries(quillmark_lib INTERFACE quillmark_commands)
target_include_directories(quillmark_lib INTERFACE ${QUILLMARK_ROOT}/src)
