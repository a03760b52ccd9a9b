# The engine's micro-benchmark (bench/verify_speed.cpp): how fast pages are made and proved, and
# what the read phase costs in CPU time next to fio reading the same file. Not a test.
add_executable(velmora_verify_speed EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/verify_speed.cpp)
target_include_directories(velmora_verify_speed PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(velmora_verify_speed PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_verify_speed PRIVATE velmora_core)

# What a long run costs the window per frame besides drawing (bench/frame_speed.cpp). Not a test.
add_executable(velmora_frame_speed EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/frame_speed.cpp)
target_include_directories(velmora_frame_speed PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(velmora_frame_speed PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_frame_speed PRIVATE velmora_core)
