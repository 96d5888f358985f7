# ReadClock through the port layer to kiv-rtc-sim, against a bare SEQPACKET ping-pong.
if(TARGET kiv_sim_process)
  add_executable(port_bench port_bench.cpp)
  target_link_libraries(port_bench PRIVATE kiv_port kiv_sim_process)
  target_include_directories(port_bench PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(port_bench kiv-rtc-sim)
endif()
