# Module libraries: one static library per folder, linked only against the
# libraries its CMakeLists names.  The floors of layout.md are checked here: a
# library may name only libraries of lower floors (sim and mainapp have their own
# lists), and a cycle among the named libraries fails the configure step.

set(RCV_FLOOR_platform 1)
set(RCV_FLOOR_runtime 2)
set(RCV_FLOOR_ipc 3)
set(RCV_FLOOR_gnss 3)
set(RCV_FLOOR_stream 4)
set(RCV_FLOOR_source 5)
set(RCV_FLOOR_nav 6)
set(RCV_FLOOR_rcv 7)
set(RCV_FLOOR_ins 7)
set(RCV_FLOOR_ptl 8)
set(RCV_FLOOR_hal 9)
set(RCV_MAY_USE_sim platform runtime gnss)
set(RCV_MAY_USE_mainapp ipc gnss ins runtime platform)

set_property(GLOBAL PROPERTY RCV_MODULES "")

# rcv_module(name [DEPS lib...]): a library of every .cpp in the folder, static,
# or shared with RCV_SHARED_LIBS (the sanitizer builds: each of their many test
# programs then links in a moment instead of copying every library into itself).
#
# hal/ is built as rooms, each a library hal_<room> of its own subfolder, in the
# order RCV_HAL_ROOMS declares (hal/CMakeLists.txt, bottom first): a room may
# use the floors below hal/ and the rooms declared before it; hal itself, the
# top room (start-up, bring-up, the shell), may use every room.
function(rcv_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  set(rooms "")
  foreach(room ${RCV_HAL_ROOMS})
    list(APPEND rooms hal_${room})
  endforeach()
  list(FIND rooms ${name} my_room)
  foreach(dep ${M_DEPS})
    list(FIND rooms ${dep} dep_room)
    if(NOT dep_room EQUAL -1)
      if(NOT name STREQUAL "hal" AND (my_room EQUAL -1 OR NOT dep_room LESS my_room))
        message(FATAL_ERROR "${name} may not use ${dep}: a room of hal/ uses only the rooms declared below it "
                            "(RCV_HAL_ROOMS: ${RCV_HAL_ROOMS})")
      endif()
      continue()
    endif()
    if(NOT my_room EQUAL -1)
      if(NOT DEFINED RCV_FLOOR_${dep} OR NOT RCV_FLOOR_${dep} LESS RCV_FLOOR_hal)
        message(FATAL_ERROR "${name} (a room of hal/) may not use ${dep}/: it uses the floors below hal/")
      endif()
      continue()
    endif()
    if(DEFINED RCV_MAY_USE_${name})
      if(NOT dep IN_LIST RCV_MAY_USE_${name})
        message(FATAL_ERROR "${name}/ may not use ${dep}/ (it may use: ${RCV_MAY_USE_${name}})")
      endif()
    elseif(DEFINED RCV_FLOOR_${name})
      if(NOT DEFINED RCV_FLOOR_${dep} OR NOT RCV_FLOOR_${dep} LESS RCV_FLOOR_${name})
        message(FATAL_ERROR "${name}/ (floor ${RCV_FLOOR_${name}}) may not use ${dep}/: "
                            "a folder uses only folders of lower floors")
      endif()
    endif()
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(CONFIGURE OUTPUT ${empty} CONTENT "// no sources yet\n")  # rewritten only when changed
    set(srcs ${empty})
  endif()
  if(RCV_SHARED_LIBS)
    add_library(${name} SHARED ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads rt m)
  set_property(GLOBAL APPEND PROPERTY RCV_MODULES ${name})
  set_property(GLOBAL PROPERTY RCV_DEPS_${name} ${M_DEPS})
endfunction()

# Depth-first walk of the named dependencies; a library met again on the current
# path closes a cycle.
function(rcv_visit name path)
  if(name IN_LIST path)
    list(APPEND path ${name})
    string(REPLACE ";" " -> " shown "${path}")
    message(FATAL_ERROR "module libraries form a cycle: ${shown}")
  endif()
  get_property(done GLOBAL PROPERTY RCV_VISITED)
  if(name IN_LIST done)
    return()
  endif()
  list(APPEND path ${name})
  get_property(deps GLOBAL PROPERTY RCV_DEPS_${name})
  foreach(dep ${deps})
    rcv_visit(${dep} "${path}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY RCV_VISITED ${name})
endfunction()

function(rcv_check_cycles)
  set_property(GLOBAL PROPERTY RCV_VISITED "")
  get_property(mods GLOBAL PROPERTY RCV_MODULES)
  foreach(m ${mods})
    rcv_visit(${m} "")
  endforeach()
endfunction()
