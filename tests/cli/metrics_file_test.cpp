// The Prometheus text kivrtc writes: names, units, escaping, one HELP per metric, and
// promtool's judgement of it.
#include "cli/metrics_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "drift/state_store.h"
#include "tests/support/temp_directory.h"

namespace kiv::cli {
namespace {

MachineResult Machine(const std::string& serial, int port) {
  MachineResult r;
  r.info.serial = serial;
  r.info.portNumber = port;
  char label[8];
  std::snprintf(label, sizeof label, "USB%03d", port);
  r.info.label = label;
  r.info.productId = "a001";
  r.stateKey = drift::StateStore::KeyOf(serial);
  return r;
}

std::vector<MachineResult> Example() {
  MachineResult a = Machine("SIM0001", 0);
  a.offset = OffsetMeasure{-12.5, 0.25, {}};
  drift::DriftState state;
  state.syncs = 4;
  state.lastSync = drift::LastSync{1'798'000'000'123'456, -187, 120};
  for (int i = 0; i < 10; ++i)
    state.samples.push_back({1'798'000'000'000'000 + i * 60'000'000LL, 200.0 * 60 * i, 100});
  a.drift = FactsOf(state, 1'798'000'600'000'000, 10);
  a.deviceId = std::string("KIV \"1\"\\\n\x01\xff");
  a.name = "Line 3";
  MachineResult b = Machine("SIM\"0002\\", 1);
  b.failure.kind = "no-answer";
  MachineResult c = Machine("SIM0003", 2);
  c.failure.kind = "in-use";  // another program holds its port
  return {a, b, c};
}

TEST(MetricsFileTest, NamesUnitsLabelsAndEscapes) {
  const std::string text = MetricsText(Example(), false, "", 1'798'000'600'000'000);
  const std::string a = "{serial=\"SIM0001\",port=\"USB000\",product=\"a001\"}";
  const std::string b = "{serial=\"SIM\\\"0002\\\\\",port=\"USB001\",product=\"a001\"}";
  const std::string c = "{serial=\"SIM0003\",port=\"USB002\",product=\"a001\"}";
  for (const std::string& line : {
           "kivrtc_clock_offset_seconds" + a + " -0.0125",
           "kivrtc_clock_offset_uncertainty_seconds" + a + " 0.00025",
           "kivrtc_clock_frequency_error_ratio" + a + " 0.0002",
           "kivrtc_last_sync_timestamp_seconds" + a + " 1798000000.123",
           "kivrtc_sync_residual_seconds" + a + " -0.000187",
           "kivrtc_syncs_total" + a + " 4",
           "kivrtc_machine_up" + a + " 1",
           "kivrtc_machine_up" + b + " 0",
           // Held by another program: not up (it did not answer), but in use, not down.
           "kivrtc_machine_up" + c + " 0",
           "kivrtc_machine_in_use" + c + " 1",
           "kivrtc_machine_in_use" + a + " 0",
           "kivrtc_machine_in_use" + b + " 0",
           std::string("kivrtc_last_run_timestamp_seconds 1798000600.000"),
           // The machine's own texts only here: quote, backslash and line feed escaped, the
           // control character and the bad byte as U+FFFD.
           std::string(
               "kivrtc_machine_info{serial=\"SIM0001\",port=\"USB000\",product=\"a001\","
               "device_id=\"KIV \\\"1\\\"\\\\\\n\xEF\xBF\xBD\xEF\xBF\xBD\",name=\"Line 3\"} 1"),
       })
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\nin\n" << text;
  EXPECT_NE(text.find("kivrtc_clock_frequency_error_uncertainty_ratio" + a + " "),
            std::string::npos);
  // The failed machine has no offset; nobody's texts stand outside _info.
  EXPECT_EQ(text.find("kivrtc_clock_offset_seconds" + b), std::string::npos);
  EXPECT_EQ(text.find("Line 3"), text.rfind("Line 3"));
  // One HELP and one TYPE per metric, and no line carries a timestamp (a third field).
  std::istringstream lines(text);
  std::map<std::string, int> helps;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("# HELP ")) ++helps[line.substr(7, line.find(' ', 7) - 7)];
    if (line.starts_with("#")) continue;
    const std::size_t close = line.rfind('}');
    const std::string tail = line.substr(close == std::string::npos ? 0 : close + 1);
    EXPECT_EQ(std::count(tail.begin(), tail.end(), ' '), 1) << line;
  }
  EXPECT_EQ(helps.size(), 11u);
  for (const auto& [name, count] : helps) EXPECT_EQ(count, 1) << name;
}

TEST(MetricsFileTest, PromtoolFindsNothingToSay) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
  test::TempDirectory dir("kiv-metrics");
  const std::string path = dir.Path() + "/kivrtc.prom";
  std::string error;
  ASSERT_TRUE(WriteMetricsFile(path, Example(), false, "", 1'798'000'600'000'000, error)) << error;
  // Both output streams go to the file, because promtool can print advice and the test wants
  // silence as well as status 0.
  const std::string command = "promtool check metrics < " + path + " > " + path + ".out 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(path + ".out");
  std::stringstream said;
  said << in.rdbuf();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(said.str(), "");
}

TEST(MetricsFileTest, AMachineKnownOnlyFromItsStateIsDown) {
  test::TempDirectory dir("kiv-metrics-state");
  drift::StateStore store(dir.Path());
  std::string notes;
  ASSERT_TRUE(store.Update(
      drift::StateStore::KeyOf("SIM0009"),
      [](drift::DriftState& s) {
        s.port = "USB004";
        s.product = "a009";
        s.syncs = 2;
      },
      notes));
  const std::string text = MetricsText(Example(), true, dir.Path(), 1'798'000'600'000'000);
  const std::string l = "{serial=\"SIM0009\",port=\"USB004\",product=\"a009\"}";
  EXPECT_NE(text.find("kivrtc_machine_up" + l + " 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kivrtc_syncs_total" + l + " 2\n"), std::string::npos) << text;
  // Not without --all: the run was asked about other machines only.
  EXPECT_EQ(MetricsText(Example(), false, dir.Path(), 0).find("SIM0009"), std::string::npos);
}

// What stands at the path, as lstat sees it: kind, inode, and a link's target.
struct Standing {
  mode_t kind = 0;
  ino_t inode = 0;
  std::string target;
  bool operator==(const Standing&) const = default;
};

std::optional<Standing> StandingAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  Standing standing{st.st_mode & S_IFMT, st.st_ino, {}};
  if (S_ISLNK(st.st_mode)) standing.target = std::filesystem::read_symlink(path).string();
  return standing;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each kind of thing a --metrics-file path may name. Only a regular file is replaced and a
// missing one made; anything else is refused, said by its kind, and left as it stood (the
// link's target is not written either); no temporary file is left behind.
TEST(MetricsFileTest, OnlyARegularFileIsWrittenWhateverStandsAtThePath) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& path, const std::string& dir)> make;  // false: skip
    const char* refusedAs;                                                      // nullptr: written
  };
  const Case cases[] = {
      {"missing", [](const std::string&, const std::string&) { return true; }, nullptr},
      {"regular file",
       [](const std::string& path, const std::string&) {
         std::ofstream(path) << "old\n";
         return true;
       },
       nullptr},
      {"symbolic link to a regular file (the textfile directory's link)",
       [](const std::string& path, const std::string& dir) {
         std::ofstream(dir + "/real.prom") << "old\n";
         return ::symlink((dir + "/real.prom").c_str(), path.c_str()) == 0;
       },
       "a symbolic link"},
      {"dangling symbolic link",
       [](const std::string& path, const std::string& dir) {
         return ::symlink((dir + "/nowhere.prom").c_str(), path.c_str()) == 0;
       },
       "a dangling symbolic link"},
      {"FIFO",
       [](const std::string& path, const std::string&) {
         return ::mkfifo(path.c_str(), 0644) == 0;
       },
       "a FIFO"},
      {"character device (a copy of /dev/null)",
       [](const std::string& path, const std::string&) {
         return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       },
       "a character device"},
      {"socket",
       [](const std::string& path, const std::string&) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (path.size() >= sizeof address.sun_path) return false;
         std::strcpy(address.sun_path, path.c_str());
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         return bound;
       },
       "a socket"},
      {"directory",
       [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0755) == 0; },
       "a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDirectory dir("kiv-metrics-path");
    const std::string path = dir.Path() + "/kivrtc.prom";
    if (!c.make(path, dir.Path())) {
      std::printf("skipped \"%s\": cannot make it here (%s)\n", c.name, std::strerror(errno));
      continue;
    }
    const std::optional<Standing> before = StandingAt(path);
    const std::string linkTarget = before && before->kind == S_IFLNK ? before->target : "";
    EXPECT_EQ(MetricsPathProblem(path).empty(), c.refusedAs == nullptr) << MetricsPathProblem(path);
    std::string error;
    const bool written = WriteMetricsFile(path, Example(), false, "", 1'798'000'600'000'000, error);
    if (c.refusedAs == nullptr) {
      EXPECT_TRUE(written) << error;
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0644u);
      EXPECT_NE(FileText(path).find("kivrtc_machine_up"), std::string::npos);
    } else {
      EXPECT_FALSE(written);
      EXPECT_NE(error.find(path + " is " + c.refusedAs + ";"), std::string::npos) << error;
      EXPECT_NE(MetricsPathProblem(path).find(std::string(" is ") + c.refusedAs +
                                              ": kivrtc writes only a regular file"),
                std::string::npos)
          << MetricsPathProblem(path);
      EXPECT_EQ(StandingAt(path), before) << "it was changed";
      if (linkTarget.ends_with("real.prom")) {
        EXPECT_EQ(FileText(linkTarget), "old\n") << "written through the link";
      } else if (!linkTarget.empty()) {
        EXPECT_FALSE(std::filesystem::exists(linkTarget)) << "made where the link points";
      }
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace kiv::cli
