# The output side's sources (scheduling, packing and send tasks) belong to the
# module library.
file(GLOB hal_output_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/output/*.cpp)
target_sources(hal PRIVATE ${hal_output_srcs})
