# The tool's two clocks over a long run against the simulated machine (a program, not a test).
if(TARGET kiv_app_ui AND TARGET kiv_app_ui_test_support AND TARGET kiv_sim_process)
  add_executable(app_bench app_bench.cpp app_bench_figures.cpp)
  target_link_libraries(app_bench PRIVATE kiv_app_ui kiv_app_ui_test_support kiv_sim_process)
  target_include_directories(app_bench PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(app_bench kiv-rtc-sim)
endif()
# The window's start-up with 1 to 8 machines, beside the bare port I/O of the same probes.
if(TARGET kiv_app_ui AND TARGET kiv_app_ui_test_support AND TARGET kiv_sim_process)
  add_executable(startup_bench startup_bench.cpp startup_figures.cpp)
  target_link_libraries(startup_bench PRIVATE kiv_app_ui kiv_app_ui_test_support kiv_sim_process)
  target_include_directories(startup_bench PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(startup_bench kiv-rtc-sim)
endif()
