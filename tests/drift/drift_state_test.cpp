// The state files: their form, and the store under a damaged file, a full disk and two
// writers at once.
#include "drift/drift_state.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "drift/state_store.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_directory.h"

namespace kiv::drift {
namespace {

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the store looks at it. A file already there is replaced.
void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The serial holds a space, a line break, a slash and dots, which a line-based file must not take
// literally. The samples are in time order, as ParseState requires, and cover the flags unset,
// both set and one set.
DriftState Example() {
  DriftState s;
  s.serial = "SIM 0001\n/..";
  s.port = "USB000";
  s.product = "a001";
  s.syncs = 3;
  s.lastSync = LastSync{1'798'000'000'000'000, -187.5, 120};
  s.zoneSeconds = 3600;
  s.samples = {{1'797'999'000'000'000, 250'000.5, 150, false, false},
               {1'797'999'500'000'000, 250'100, 140, true, true},
               {1'798'000'000'000'000, -187.5, 120, false, true}};
  return s;
}

TEST(DriftStateTest, RoundTripsAndKeepsEveryTextOnItsLine) {
  const DriftState s = Example();
  const std::string text = FormatState(s);
  EXPECT_NE(text.find("serial SIM%200001%0A%2F..\n"), std::string::npos) << text;
  DriftState back;
  std::string why;
  ASSERT_TRUE(ParseState(text, back, why)) << why;
  EXPECT_EQ(back.serial, s.serial);
  EXPECT_EQ(back.syncs, 3u);
  ASSERT_TRUE(back.lastSync);
  EXPECT_EQ(back.lastSync->residualUs, -187.5);
  ASSERT_EQ(back.samples.size(), 3u);
  EXPECT_TRUE(back.samples[1].setAfter);
  EXPECT_TRUE(back.samples[1].pcUnsynced);
  EXPECT_FALSE(back.samples[0].setAfter);
  EXPECT_EQ(back.samples[0].offsetUs, 250'000.5);
  EXPECT_EQ(back.zoneSeconds, 3600);
  // Formatting the parsed state again must give the same text, which also covers the fields not
  // compared one by one above.
  EXPECT_EQ(FormatState(back), text);
}

TEST(DriftStateTest, RefusesWhatIsNoStateOfThisForm) {
  const std::string good = FormatState(Example());
  // Changes the first place where from occurs. It has to occur: otherwise find gives npos and
  // replace throws.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each row spoils a good text in one way, and why is a part of the reason expected, so a row
  // refused for some other reason fails too. The added sample at time 1 is out of order because
  // the example's samples are all later.
  const struct {
    std::string text;
    const char* why;
  } rows[] = {
      {"", "whole line"},
      {good.substr(0, good.size() - 1), "whole line"},
      {"kivrtc-drift 2\n" + good.substr(good.find('\n') + 1), "not a kivrtc drift state"},
      {std::string("\x7f"
                   "ELF\n"),
       "not a kivrtc drift state"},
      {replaced("syncs 3", "syncs three"), "sync count"},
      {replaced("syncs 3\n", ""), "lacks"},
      {replaced("sample 1797999000000000 250000.5", "sample 1797999000000000 x"), "sample"},
      {replaced(" s", " z"), "unknown flag"},
      {replaced("port USB000", "port USB 000"), "not understood"},
      {replaced("port USB000", "port US%4"), "not encoded"},
      {good + "sample 1 0.0 1.0 -\n", "out of order"},
      {good + "serial X\n", "two serials"},
      {replaced("zone 3600", "zone 99999"), "zone"},
      {good + std::string(StateFileMax, '#') + "\n", "longer"},
  };
  for (const auto& row : rows) {
    DriftState state;
    std::string why;
    EXPECT_FALSE(ParseState(row.text, state, why)) << row.why;
    EXPECT_NE(why.find(row.why), std::string::npos) << "wanted " << row.why << ", got " << why;
  }
}

TEST(DriftStateTest, KeepsAtMost64SamplesAndThirtyDays) {
  DriftState s;
  const std::int64_t day = 86'400'000'000;
  // Samples at 0 to 99 s, with now at 100 s. The limit of 64 drops the 36 oldest, so the first one
  // left is at 36 s.
  for (int i = 0; i < 100; ++i) AddSample(s, {i * 1'000'000LL, 0, 1, false, false}, 100'000'000);
  ASSERT_EQ(s.samples.size(), 64u);
  EXPECT_EQ(s.samples.front().pcUs, 36'000'000);
  // The newest of the old samples is at 99 s, which is 31 days and 1 s before this now, so all 64
  // go and only the new one stays.
  AddSample(s, {31 * day + 100'000'000, 0, 1, false, false}, 31 * day + 100'000'000);
  EXPECT_EQ(s.samples.size(), 1u) << "older than 30 days";
  // The PC's clock went back a day: what seemed later goes.
  AddSample(s, {30 * day, 0, 1, false, false}, 30 * day);
  ASSERT_EQ(s.samples.size(), 1u);
  EXPECT_EQ(s.samples[0].pcUs, 30 * day);
}

// The first zone noted has no sample to mark and the same zone again marks nothing; only a change
// sets setAfter on the last sample.
TEST(DriftStateTest, ANewZoneEndsTheStretchAsASetDoes) {
  DriftState s;
  NoteZone(s, 3600);
  AddSample(s, {0, 100, 10, false, false}, 0);
  NoteZone(s, 3600);
  AddSample(s, {60'000'000, 200, 10, false, false}, 60'000'000);
  EXPECT_FALSE(s.samples[0].setAfter);
  // Summer time: the machine now reads an hour behind the PC's local time.
  NoteZone(s, 7200);
  EXPECT_TRUE(s.samples[1].setAfter);
  // Alone in its stretch, this sample adds nothing to the rate, which comes from the first two:
  // 100 us in 60 s, or 1.67 ppm. Without the mark the hour's jump would count as drift of millions
  // of ppm.
  AddSample(s, {120'000'000, -3'600'000'000.0 + 300, 10, false, false}, 120'000'000);
  const DriftEstimate e = EstimateDrift(s.samples);
  ASSERT_TRUE(e.known);
  EXPECT_NEAR(e.ratePpm, 100.0 / 60, 1e-6) << "the jump is no drift";
}

TEST(DriftStateTest, FileNamesStayInTheirDirectory) {
  EXPECT_EQ(StateFileName("SIM0001"), "machine-SIM0001.state");
  EXPECT_EQ(StateFileName("../x"), "machine-%2E%2E%2Fx.state");
  EXPECT_EQ(StateFileName(""), "machine-.state");
  // The two serials differ only in their last character, so cutting a long name short would give
  // both machines the same file.
  const std::string a = StateFileName(std::string(300, 'a') + "1");
  const std::string b = StateFileName(std::string(300, 'a') + "2");
  EXPECT_NE(a, b);
  EXPECT_LE(a.size(), 200u);
  // Shortening must not bring back raw characters: a slash would lead out of the directory.
  EXPECT_EQ(StateFileName(std::string(300, '/')).find('/'), std::string::npos);
}

DriftSample SampleAt(std::int64_t us) {
  return {us, 10, 100, false, false};
}

TEST(StateStoreTest, ADamagedOrForeignFileIsSetAsideAndWorkGoesOn) {
  test::TempDirectory dir("kiv-drift");
  StateStore store(dir.Path() + "/state");
  std::string notes;
  // The test does not create the state directory itself; the first Update has to manage without
  // it.
  ASSERT_TRUE(store.Update(
      "SIM0001", [](DriftState& s) { AddSample(s, SampleAt(1), 1); }, notes));
  EXPECT_EQ(notes, "");
  const std::string path = store.PathOf("SIM0001");

  const std::string garbage = "\x01\x02 not a state\n";
  // Two kinds of unusable file: one that does not parse, and one that is well formed but carries
  // another machine's serial under SIM0001's name.
  for (const std::string& text : {garbage, FormatState([] {
                                    DriftState other;
                                    other.serial = "SIM0002";
                                    return other;
                                  }())}) {
    Put(path, text);
    notes.clear();
    EXPECT_FALSE(store.Load("SIM0001", notes)) << "never trusted";
    EXPECT_NE(notes.find("cannot be used"), std::string::npos) << notes;
    EXPECT_NE(notes.find("set aside as " + path + ".damaged"), std::string::npos) << notes;
    // The file is kept byte for byte under the new name. In the second round a .damaged file is
    // already there and gives way to the newer one.
    EXPECT_EQ(test::FileText(path + ".damaged"), text);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Load has moved the file away, so it is put back for Update to meet the same case by itself.
    Put(path, text);
    notes.clear();
    ASSERT_TRUE(store.Update(
        "SIM0001", [](DriftState& s) { AddSample(s, SampleAt(5), 5); }, notes));
    EXPECT_NE(notes.find("set aside"), std::string::npos);
    const std::optional<DriftState> fresh = store.Load("SIM0001", notes);
    ASSERT_TRUE(fresh);
    // Update started from an empty state: only the sample just added is there, none from before
    // the damage.
    EXPECT_EQ(fresh->samples.size(), 1u);
  }
  // A directory where the file should be: said, and no crash.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  notes.clear();
  EXPECT_FALSE(store.Update(
      "SIM0001", [](DriftState&) {}, notes));
  EXPECT_NE(notes.find("kivrtc: "), std::string::npos);
}

TEST(StateStoreTest, AFullDiskLosesNothingThatWasWrittenWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  test::TempDirectory dir("kiv-drift-full");
  // A file system of 64 KiB that belongs to this test can be filled without touching the real
  // disk.
  if (::mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  {
    StateStore store(dir.Path());
    std::string notes;
    ASSERT_TRUE(store.Update(
        "SIM0001",
        [](DriftState& s) {
          // Times 0 to 39 with now at 40, so none counts as later than now and all 40 are kept.
          for (int i = 0; i < 40; ++i) AddSample(s, SampleAt(i), 40);
        },
        notes));
    const std::string before = test::FileText(store.PathOf("SIM0001"));
    // Fill what is left.
    {
      std::ofstream filler(dir.Path() + "/filler", std::ios::binary);
      const std::string block(4096, 'x');
      // Up to 256 KiB are offered to a 64 KiB disk. The flush makes each block reach the file, so
      // the stream turns bad when the disk is full and ends the loop.
      for (int i = 0; i < 64 && filler; ++i) filler << block << std::flush;
    }
    int failures = 0;
    for (int i = 0; i < 5; ++i) {
      notes.clear();
      if (!store.Update(
              "SIM0001",
              [&](DriftState& s) {
                // Times go on from 100 and stay below now at 1000, in order over all five tries.
                // With 64 samples the state is larger than the 40 already stored, so it needs more
                // room.
                for (int k = 0; k < 64; ++k) AddSample(s, SampleAt(100 + i * 64 + k), 1000);
              },
              notes)) {
        ++failures;
        EXPECT_NE(notes.find("drift state not kept"), std::string::npos) << notes;
      }
    }
    EXPECT_GT(failures, 0) << "the disk never filled";
    const std::string after = test::FileText(store.PathOf("SIM0001"));
    DriftState state;
    std::string why;
    EXPECT_TRUE(ParseState(after, state, why)) << why;
    // If a try did succeed, the file rightly differs from before; then it only has to parse.
    if (failures == 5) {
      EXPECT_EQ(after, before);
    }
    // A failed write must also remove its temporary file, which would go on taking up the space
    // that is short.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
          << "a temporary file was left: " << entry.path();
  }
  // Comes before dir is destroyed, so that the directory is no longer a mount point when it is
  // cleaned up.
  ASSERT_EQ(::umount2(dir.Path().c_str(), MNT_DETACH), 0);
}

TEST(StateStoreTest, TwoWritersAtOnceLoseNoSample) {
  test::TempDirectory dir("kiv-drift-two");
  // Two writers make 60 samples, below the limit of 64, so a missing one was lost between the
  // writers and not dropped for age or number.
  constexpr int PerWriter = 30;
  pid_t children[2];
  for (int w = 0; w < 2; ++w) {
    children[w] = ::fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      // Opened after the fork, so each process has a store of its own and they meet only through
      // the files.
      StateStore store(dir.Path());
      bool ok = true;
      for (int i = 0; i < PerWriter; ++i) {
        std::string notes;
        ok = store.Update(
                 "SIM0001",
                 [&](DriftState& s) {
                   // Taken under the lock, so the writers' samples interleave in time order.
                   const auto now = std::chrono::system_clock::now().time_since_epoch();
                   // A time read before the lock could lie before the other writer's newest
                   // sample. That sample would then be later than now and be dropped, as after a
                   // clock set back.
                   const std::int64_t us =
                       std::chrono::duration_cast<std::chrono::microseconds>(now).count();
                   s.syncs += 1;
                   // The offset carries the writer's number, 0 or 1, by which the samples are
                   // counted at the end.
                   AddSample(s, {us, static_cast<double>(w), 100, false, false}, us);
                 },
                 notes) &&
             ok;
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string notes;
  const std::optional<DriftState> state = StateStore(dir.Path()).Load("SIM0001", notes);
  ASSERT_TRUE(state) << notes;
  // Each update adds one to the stored count, so an update that overwrote the other writer's would
  // leave it below 60.
  EXPECT_EQ(state->syncs, 2u * PerWriter);
  // Every sample of both writers, each once.
  int mine[2] = {0, 0};
  for (const DriftSample& s : state->samples) ++mine[s.offsetUs == 1 ? 1 : 0];
  EXPECT_EQ(mine[0], PerWriter);
  EXPECT_EQ(mine[1], PerWriter);
}

}  // namespace
}  // namespace kiv::drift
