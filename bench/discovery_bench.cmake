# The system calls of kivrtc's discovery, counted by strace, beside a bare start.
if(TARGET kiv_kivrtc_process AND TARGET kiv_sim_process)
  add_executable(discovery_bench discovery_bench.cpp)
  target_link_libraries(discovery_bench PRIVATE kiv_kivrtc_process kiv_sim_process)
  target_include_directories(discovery_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
