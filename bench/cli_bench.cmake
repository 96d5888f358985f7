# kivrtc against kiv-rtc-sim: residual after sync, offset error against the trace, start-up
# time of read, and sync --all of 8 machines.
if(TARGET kiv_kivrtc_process AND TARGET kiv_sim_process)
  add_executable(cli_bench cli_bench.cpp)
  target_link_libraries(cli_bench PRIVATE kiv_kivrtc_process kiv_sim_process kiv_simulator_core)
  target_include_directories(cli_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
