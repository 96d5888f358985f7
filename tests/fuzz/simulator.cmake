# The simulated machine's fuzz target (included by this folder's CMakeLists.txt).
kiv_fuzz_target(simulator_requests SOURCES simulator_requests_fuzz.cpp LIBS kiv_simulator_core)
# Rewrites the seed corpus: simulator_requests_seeds tests/fuzz/corpus/simulator_requests
add_executable(simulator_requests_seeds simulator_requests_seeds.cpp)
target_link_libraries(simulator_requests_seeds PRIVATE kiv_simulator_core)
