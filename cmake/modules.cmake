# rcv_module(name [DEPS lib...]): a static library of every .cpp in the folder.
function(rcv_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "// no sources yet\n")
    set(srcs ${empty})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads rt m)
endfunction()

# All module libraries, for executables that host module code.  The libraries
# call each other both ways (the trace facility, the GNSS library), so they are
# linked as one group.
set(RCV_ALL_LIBS -Wl,--start-group platform hal ipc gnss ins stream sim -Wl,--end-group
    CACHE INTERNAL "")
