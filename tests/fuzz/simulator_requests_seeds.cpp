// Writes the simulator_requests seed corpus: simulator_requests_seeds DIR
#include "tests/fuzz/simulator_requests_seeds.h"

#include <cstdio>
#include <string>

// Writes each seed of the list to DIR/name.bin, replacing a file already there. DIR must exist, as
// fopen creates no directories. The first failed open or short write ends the run with 1.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: simulator_requests_seeds DIR\n");
    return 2;
  }
  for (const auto& seed : kiv::test::SimulatorSeeds()) {
    const std::string path = std::string(argv[1]) + "/" + seed.name + ".bin";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr ||
        std::fwrite(seed.input.data(), 1, seed.input.size(), file) != seed.input.size()) {
      std::perror(path.c_str());
      return 1;
    }
    std::fclose(file);
  }
  return 0;
}
