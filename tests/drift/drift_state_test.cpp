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

#include "drift/file_ops.h"
#include "drift/set_journal.h"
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

DriftState Example() {
  DriftState s;
  s.serial = "SIM 0001\n/..";
  s.path = "\\\\?\\usb#vid_5e2d&pid_a001#SIM0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  s.port = "USB000";
  s.product = "a001";
  s.syncs = 3;
  s.lastSync = LastSync{1'798'000'000'000'000, -187.5, 120};
  s.zoneSeconds = 3600;
  s.sets = {{1'797'999'600'000'000, SetKind::Reset, 0},
            {1'797'999'700'000'000, SetKind::Intent, 0x0123456789abcdefULL},
            {1'797'999'900'000'000, SetKind::Sync, 0}};
  s.samples = {{1'797'999'000'000'000, 250'000.5, 150, false},
               {1'797'999'500'000'000, 250'100, 140, true},
               {1'798'000'000'000'000, -187.5, 120, true}};
  return s;
}

TEST(DriftStateTest, RoundTripsAndKeepsEveryTextOnItsLine) {
  const DriftState s = Example();
  const std::string text = FormatState(s);
  EXPECT_NE(text.find("serial SIM%200001%0A%2F..\n"), std::string::npos) << text;
  EXPECT_NE(text.find("set 1797999700000000 intent 0123456789abcdef\n"), std::string::npos);
  DriftState back;
  std::string why;
  ASSERT_TRUE(ParseState(text, back, why)) << why;
  EXPECT_EQ(back.serial, s.serial);
  EXPECT_EQ(back.path, s.path);
  EXPECT_EQ(back.syncs, 3u);
  ASSERT_TRUE(back.lastSync);
  EXPECT_EQ(back.lastSync->residualUs, -187.5);
  ASSERT_EQ(back.sets.size(), 3u);
  EXPECT_EQ(back.sets[0].kind, SetKind::Reset);
  EXPECT_EQ(back.sets[1].kind, SetKind::Intent);
  EXPECT_EQ(back.sets[1].token, 0x0123456789abcdefULL);
  ASSERT_EQ(back.samples.size(), 3u);
  EXPECT_TRUE(back.samples[1].pcUnsynced);
  EXPECT_FALSE(back.samples[0].pcUnsynced);
  EXPECT_EQ(back.samples[0].offsetUs, 250'000.5);
  EXPECT_EQ(back.zoneSeconds, 3600);
  EXPECT_EQ(FormatState(back), text);
  // A window's set has no residual.
  back.lastSync->residualUs.reset();
  ASSERT_TRUE(ParseState(FormatState(back), back, why)) << why;
  EXPECT_FALSE(back.lastSync->residualUs);
}

TEST(DriftStateTest, ReadsTheFirstFormWithItsSetFlags) {
  const std::string text =
      "kivrtc-drift 1\nserial SIM0001\nport USB000\nproduct a001\nsyncs 1\n"
      "last-sync 20000000 residual -1.0 2.0\n"
      "sample 0 10.0 100.0 -\nsample 10000000 20.0 100.0 su\nsample 20000000 -1.0 2.0 -\n";
  DriftState state;
  std::string why;
  ASSERT_TRUE(ParseState(text, state, why)) << why;
  ASSERT_EQ(state.sets.size(), 1u);
  EXPECT_EQ(state.sets[0].pcUs, 10'000'001);
  EXPECT_TRUE(state.samples[1].pcUnsynced);
  EXPECT_TRUE(FormatState(state).starts_with("kivrtc-drift 2\n"));
}

TEST(DriftStateTest, RefusesWhatIsNoStateOfThisFormAndNumbersOutOfRange) {
  const std::string good = FormatState(Example());
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    std::string text;
    const char* why;
  } rows[] = {
      {"", "whole line"},
      {good.substr(0, good.size() - 1), "whole line"},
      {"kivrtc-drift 3\n" + good.substr(good.find('\n') + 1), "not a kivrtc drift state"},
      {std::string("\x7f"
                   "ELF\n"),
       "not a kivrtc drift state"},
      {replaced("syncs 3", "syncs three"), "sync count"},
      {replaced("syncs 3\n", ""), "lacks"},
      {replaced("sample 1797999000000000 250000.5", "sample 1797999000000000 x"), "sample"},
      {replaced(" 140.0 u", " 140.0 z"), "unknown flag"},
      // The first form's flag means nothing in this one.
      {replaced(" 140.0 u", " 140.0 s"), "unknown flag"},
      {replaced("port USB000", "port USB 000"), "not understood"},
      {replaced("port USB000", "port US%4"), "not encoded"},
      {good + "sample 1 0.0 1.0 -\n", "out of order"},
      {good + "serial X\n", "two serials"},
      {replaced("zone 3600", "zone 99999"), "zone"},
      {good + std::string(StateFileMax, '#') + "\n", "longer"},
      {replaced(" sync\n", " synced\n"), "set in it is not readable"},
      {replaced(" intent 0123456789abcdef", " intent"), "set in it is not readable"},
      {replaced(" intent 0123456789abcdef", " intent 12g"), "set in it is not readable"},
      {replaced("set 1797999900000000", "set 1797999500000000"), "sets are out of order"},
      // Numbers that no measurement gives: never cut or wrapped into something else.
      {replaced("250000.5", "1e300"), "out of range"},
      {replaced("250000.5", "-2.2e18"), "out of range"},
      {replaced("150.0 -", "1e10 -"), "out of range"},
      {replaced("sample 1797999000000000", "sample -5"), "out of range"},
      {replaced("sample 1797999000000000", "sample 9223372036854775807"), "out of range"},
      {replaced("syncs 3", "syncs 18446744073709551615"), "sync count is out of range"},
      {replaced("syncs 3", "syncs 18446744073709551616"), "sync count is no number"},
      {replaced("residual -187.5", "residual 1e300"), "last sync is out of range"},
      {replaced("set 1797999600000000", "set 1e300"), "set in it is not readable"},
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
  for (int i = 0; i < 100; ++i) AddSample(s, {i * 1'000'000LL, 0, 1, false}, 100'000'000);
  ASSERT_EQ(s.samples.size(), 64u);
  EXPECT_EQ(s.samples.front().pcUs, 36'000'000);
  AddSample(s, {31 * day + 100'000'000, 0, 1, false}, 31 * day + 100'000'000);
  EXPECT_EQ(s.samples.size(), 1u) << "older than 30 days";
  // The PC's clock went back a day: what was kept "later" than now goes, with its sets.
  AddSet(s, {31 * day + 100'000'001, SetKind::Sync, 0});
  AddSample(s, {30 * day, 0, 1, false}, 30 * day);
  ASSERT_EQ(s.samples.size(), 1u);
  EXPECT_EQ(s.samples[0].pcUs, 30 * day);
  EXPECT_TRUE(s.sets.empty());
}

TEST(DriftStateTest, ASampleTakenBeforeTheLastKeptOneGoesInItsPlace) {
  // Two runs measured at once; the later one wrote first.
  DriftState s;
  AddSample(s, {10'000'000, 1, 1, false}, 10'000'000);
  AddSample(s, {30'000'000, 3, 1, false}, 31'000'000);
  AddSet(s, {25'000'000, SetKind::Sync, 0});
  AddSample(s, {20'000'000, 2, 1, false}, 32'000'000);
  ASSERT_EQ(s.samples.size(), 3u);
  EXPECT_EQ(s.samples[1].offsetUs, 2);
  EXPECT_EQ(s.samples[2].offsetUs, 3);
  ASSERT_EQ(s.sets.size(), 1u) << "the set still parts them where it came";
}

TEST(DriftStateTest, ANewZoneEndsTheStretchAsASetDoes) {
  DriftState s;
  NoteZone(s, 3600, 0);
  AddSample(s, {0, 100, 10, false}, 0);
  NoteZone(s, 3600, 60'000'000);
  AddSample(s, {60'000'000, 200, 10, false}, 60'000'000);
  EXPECT_TRUE(s.sets.empty());
  // Summer time: the machine now reads an hour behind the PC's local time.
  NoteZone(s, 7200, 120'000'000);
  ASSERT_EQ(s.sets.size(), 1u);
  EXPECT_EQ(s.sets[0].kind, SetKind::Zone);
  AddSample(s, {120'000'000, -3'600'000'000.0 + 300, 10, false}, 120'000'000);
  const DriftEstimate e = EstimateState(s);
  ASSERT_TRUE(e.known);
  EXPECT_NEAR(e.ratePpm, 100.0 / 60, 1e-6) << "the jump is no drift";
  EXPECT_TRUE(e.unrecordedSets.empty());
}

TEST(DriftStateTest, ASetIsAnnouncedAndSettledByWhatCameOfIt) {
  const auto announced = [] {
    DriftState s;
    AddSample(s, {0, 0, 10, false}, 0);
    AddSample(s, {10'000'000, 500, 10, false}, 10'000'000);
    AnnounceSet(s, 7, 11'000'000);
    return s;
  };
  const DriftSample residual{13'000'000, 0.5, 10, false};
  const struct {
    SetDone done;
    std::optional<SetKind> kept;  // what parts the stretch afterwards
    std::uint64_t syncs;
    bool lastSync;
  } rows[] = {
      {{SetKind::Sync, SetResult::Taken, 12'000'000, 2, residual}, SetKind::Sync, 2, true},
      {{SetKind::Reset, SetResult::Taken, 12'000'000, 1, std::nullopt}, SetKind::Reset, 0, false},
      {{SetKind::Sync, SetResult::Refused, 12'000'000, 1, std::nullopt}, std::nullopt, 0, false},
      {{SetKind::Sync, SetResult::NotSent, 0, 1, std::nullopt}, std::nullopt, 0, false},
      {{SetKind::Sync, SetResult::Unanswered, 12'000'000, 1, std::nullopt},
       SetKind::Unconfirmed,
       0,
       false},
  };
  for (const auto& row : rows) {
    DriftState s = announced();
    RecordSet(s, 7, row.done, 14'000'000);
    ASSERT_EQ(s.sets.size(), row.kept ? 1u : 0u);
    if (row.kept) {
      EXPECT_EQ(s.sets[0].kind, *row.kept);
      EXPECT_EQ(s.sets[0].pcUs, 12'000'000);
    }
    EXPECT_EQ(s.syncs, row.syncs);
    EXPECT_EQ(s.lastSync.has_value(), row.lastSync);
    EXPECT_EQ(s.samples.size(), row.done.residual ? 3u : 2u);
  }
  // A run killed after its set never settles: the intent parts the stretch as the set did.
  DriftState killed = announced();
  AddSample(killed, {20'000'000, -300'000, 10, false}, 20'000'000);
  AddSample(killed, {30'000'000, -299'500, 10, false}, 30'000'000);
  const DriftEstimate e = EstimateState(killed);
  ASSERT_TRUE(e.known);
  EXPECT_NEAR(e.ratePpm, 50, 1e-6);
  EXPECT_TRUE(e.unrecordedSets.empty());
  // The count never wraps.
  DriftState many;
  many.syncs = SyncsMax - 1;
  CountSyncs(many, 5);
  EXPECT_EQ(many.syncs, SyncsMax);
}

TEST(DriftStateTest, FileNamesStayInTheirDirectory) {
  EXPECT_EQ(StateFileName("SIM0001"), "machine-SIM0001.state");
  EXPECT_EQ(StateFileName("SIM0001", "USB001"), "machine-SIM0001@USB001.state");
  EXPECT_EQ(StateFileName("../x"), "machine-%2E%2E%2Fx.state");
  EXPECT_EQ(StateFileName("a@b"), "machine-a%40b.state") << "never one of a shared serial";
  EXPECT_EQ(StateFileName(""), "machine-.state");
  const std::string a = StateFileName(std::string(300, 'a') + "1");
  const std::string b = StateFileName(std::string(300, 'a') + "2");
  EXPECT_NE(a, b);
  EXPECT_LE(a.size(), 200u);
  EXPECT_EQ(StateFileName(std::string(300, '/')).find('/'), std::string::npos);
}

DriftSample SampleAt(std::int64_t us) {
  return {us, 10, 100, false};
}

const StateKey Sim1 = StateStore::KeyOf("SIM0001");

TEST(StateStoreTest, ADamagedOrForeignFileIsSetAsideAndWorkGoesOn) {
  test::TempDirectory dir("kiv-drift");
  StateStore store(dir.Path() + "/state");
  std::string notes;
  ASSERT_TRUE(store.Update(
      Sim1, [](DriftState& s) { AddSample(s, SampleAt(1), 1); }, notes));
  EXPECT_EQ(notes, "");
  const std::string path = store.PathOf(Sim1);

  const std::string garbage = "\x01\x02 not a state\n";
  for (const std::string& text : {garbage, FormatState([] {
                                    DriftState other;
                                    other.serial = "SIM0002";
                                    return other;
                                  }())}) {
    Put(path, text);
    notes.clear();
    EXPECT_FALSE(store.Load(Sim1, notes)) << "never trusted";
    EXPECT_NE(notes.find("cannot be used"), std::string::npos) << notes;
    EXPECT_NE(notes.find("set aside as " + path + ".damaged"), std::string::npos) << notes;
    EXPECT_EQ(test::FileText(path + ".damaged"), text);
    EXPECT_FALSE(std::filesystem::exists(path));
    Put(path, text);
    notes.clear();
    ASSERT_TRUE(store.Update(
        Sim1, [](DriftState& s) { AddSample(s, SampleAt(5), 5); }, notes));
    EXPECT_NE(notes.find("set aside"), std::string::npos);
    const std::optional<DriftState> fresh = store.Load(Sim1, notes);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->samples.size(), 1u);
  }
  // A directory where the file should be: said, and no crash.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  notes.clear();
  EXPECT_FALSE(store.Update(
      Sim1, [](DriftState&) {}, notes));
  EXPECT_NE(notes.find("kivrtc: "), std::string::npos);
}

TEST(StateStoreTest, AFullDiskLosesNothingThatWasWrittenWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  test::TempDirectory dir("kiv-drift-full");
  if (::mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  {
    StateStore store(dir.Path());
    std::string notes;
    ASSERT_TRUE(store.Update(
        Sim1,
        [](DriftState& s) {
          for (int i = 0; i < 40; ++i) AddSample(s, SampleAt(i), 40);
        },
        notes));
    const std::string before = test::FileText(store.PathOf(Sim1));
    // Fill what is left.
    {
      std::ofstream filler(dir.Path() + "/filler", std::ios::binary);
      const std::string block(4096, 'x');
      for (int i = 0; i < 64 && filler; ++i) filler << block << std::flush;
    }
    int failures = 0;
    for (int i = 0; i < 5; ++i) {
      notes.clear();
      if (!store.Update(
              Sim1,
              [&](DriftState& s) {
                for (int k = 0; k < 64; ++k) AddSample(s, SampleAt(100 + i * 64 + k), 1000);
              },
              notes)) {
        ++failures;
        EXPECT_NE(notes.find("drift state not kept"), std::string::npos) << notes;
      }
    }
    EXPECT_GT(failures, 0) << "the disk never filled";
    const std::string after = test::FileText(store.PathOf(Sim1));
    DriftState state;
    std::string why;
    EXPECT_TRUE(ParseState(after, state, why)) << why;
    if (failures == 5) {
      EXPECT_EQ(after, before);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
          << "a temporary file was left: " << entry.path();
  }
  ASSERT_EQ(::umount2(dir.Path().c_str(), MNT_DETACH), 0);
}

std::int64_t NowUs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

TEST(StateStoreTest, WritersAtOnceLoseNoSample) {
  test::TempDirectory dir("kiv-drift-writers");
  constexpr int Writers = 4;
  constexpr int PerWriter = 15;  // all of them fit the 64 kept
  pid_t children[Writers];
  for (int w = 0; w < Writers; ++w) {
    children[w] = ::fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      StateStore store(dir.Path());
      bool ok = true;
      for (int i = 0; i < PerWriter; ++i) {
        std::string notes;
        // Measured before the lock is taken, as a run does: another writer may keep a later
        // sample first.
        const std::int64_t us = NowUs();
        ok = store.Update(
                 Sim1,
                 [&](DriftState& s) {
                   CountSyncs(s, 1);
                   AddSample(s, {us, static_cast<double>(w), 100, false}, NowUs());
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
  const std::optional<DriftState> state = StateStore(dir.Path()).Load(Sim1, notes);
  ASSERT_TRUE(state) << notes;
  EXPECT_EQ(state->syncs, std::uint64_t{Writers * PerWriter});
  // Every sample of every writer, each once, in time order.
  int mine[Writers] = {};
  for (const DriftSample& s : state->samples) ++mine[static_cast<int>(s.offsetUs)];
  for (int w = 0; w < Writers; ++w) EXPECT_EQ(mine[w], PerWriter) << "writer " << w;
  EXPECT_TRUE(
      std::is_sorted(state->samples.begin(), state->samples.end(),
                     [](const DriftSample& a, const DriftSample& b) { return a.pcUs < b.pcUs; }));
}

TEST(StateStoreTest, AStateIsReadWhereNothingMayBeWritten) {
  test::TempDirectory dir("kiv-drift-ro");
  const std::string root = dir.Path() + "/ro";
  std::filesystem::create_directory(root);
  const bool mounted =
      ::geteuid() == 0 && ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=64k") == 0;
  StateStore store(root);
  std::string notes;
  ASSERT_TRUE(store.Update(
      Sim1, [](DriftState& s) { AddSample(s, SampleAt(1), 1); }, notes));
  std::filesystem::remove(store.PathOf(Sim1) + ".lock");
  // Root may write where the modes say no: a read-only mount says it to everyone.
  if (mounted)
    ASSERT_EQ(::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  else
    std::filesystem::permissions(
        root, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  notes.clear();
  const std::optional<DriftState> state = store.Load(Sim1, notes);
  ASSERT_TRUE(state) << notes;
  EXPECT_EQ(state->samples.size(), 1u);
  EXPECT_EQ(notes, "");
  // A damaged one there is said, and left where it is.
  EXPECT_FALSE(store.Update(
      Sim1, [](DriftState&) {}, notes));
  EXPECT_NE(notes.find("drift state not kept"), std::string::npos) << notes;
  if (mounted) {
    ASSERT_EQ(::umount2(root.c_str(), MNT_DETACH), 0);
  } else {
    std::filesystem::permissions(root, std::filesystem::perms::owner_all);
  }
}

TEST(StateStoreTest, NumbersOutOfRangeSetTheFileAsideUnchanged) {
  test::TempDirectory dir("kiv-drift-range");
  StateStore store(dir.Path());
  const std::string path = store.PathOf(Sim1);
  for (const std::string text :
       {"kivrtc-drift 2\nserial SIM0001\nport USB000\nproduct a001\nsyncs 1\n"
        "sample 1000000 1e300 100.0 -\n",
        "kivrtc-drift 2\nserial SIM0001\nport USB000\nproduct a001\n"
        "syncs 18446744073709551615\n"}) {
    Put(path, text);
    std::string notes;
    ASSERT_TRUE(store.Update(
        Sim1,
        [](DriftState& s) {
          CountSyncs(s, 1);
          AddSample(s, SampleAt(5), 5);
        },
        notes));
    EXPECT_NE(notes.find("out of range"), std::string::npos) << notes;
    EXPECT_EQ(test::FileText(path + ".damaged"), text);
    const std::optional<DriftState> fresh = store.Load(Sim1, notes);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->syncs, 1u);
    EXPECT_EQ(fresh->samples.size(), 1u);
  }
}

TEST(StateStoreTest, TheNextWriteRemovesWhatDeadRunsLeft) {
  test::TempDirectory dir("kiv-drift-tmp");
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string stale =
      dir.Path() + "/.machine-SIM0002.state.tmp-" + std::to_string(dead) + "-7";
  const std::string live =
      dir.Path() + "/.machine-SIM0002.state.tmp-" + std::to_string(::getpid()) + "-7";
  const std::string other = dir.Path() + "/.kivrtc.prom.tmp-" + std::to_string(dead) + "-7";
  for (const std::string& path : {stale, live, other}) Put(path, "half a state");
  StateStore store(dir.Path());
  std::string notes;
  ASSERT_TRUE(store.Update(
      Sim1, [](DriftState& s) { AddSample(s, SampleAt(1), 1); }, notes));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live)) << "its run may be writing it";
  EXPECT_TRUE(std::filesystem::exists(other)) << "not a state's";
  EXPECT_EQ(TemporaryOwner(".machine-X.state.tmp-12-3", ".machine-"), 12u);
  for (const char* name : {".machine-X.state.tmp-12", ".machine-X.state.tmp--3",
                           ".machine-X.state.tmp-12-x", "machine-X.state.tmp-12-3"})
    EXPECT_EQ(TemporaryOwner(name, ".machine-"), 0u) << name;
}

TEST(StateStoreTest, MachinesThatShareASerialKeepTheirOwnStates) {
  test::TempDirectory dir("kiv-drift-shared");
  StateStore store(dir.Path());
  const auto keep = [&](const StateKey& key, const std::string& port) {
    std::string notes;
    ASSERT_TRUE(store.Update(
        key, [&](DriftState& s) { s.port = port; }, notes))
        << notes;
  };
  const MachinePlace a{"SIM0001", "path", "USB000"};
  const MachinePlace b{"SIM0001", "path", "USB001"};
  const MachinePlace c{"SIM0002", "other", "USB002"};
  // Alone, the machine on USB000 keeps the serial's file.
  std::vector<StateKey> keys = store.KeysFor(std::vector{a, c});
  EXPECT_EQ(keys[0].fileName, "machine-SIM0001.state");
  EXPECT_FALSE(keys[0].sharedSerial);
  EXPECT_EQ(keys[1].fileName, "machine-SIM0002.state");
  keep(keys[0], "USB000");
  // A second machine with that serial: a file of its own; the first keeps its file.
  keys = store.KeysFor(std::vector{a, b, c});
  EXPECT_EQ(keys[0].fileName, "machine-SIM0001.state");
  EXPECT_EQ(keys[1].fileName, "machine-SIM0001@USB001.state");
  EXPECT_TRUE(keys[0].sharedSerial && keys[1].sharedSerial && !keys[2].sharedSerial);
  keep(keys[1], "USB001");
  // The second alone keeps its own file; the first alone on another port keeps the serial's.
  EXPECT_EQ(store.KeysFor(std::vector{b})[0].fileName, "machine-SIM0001@USB001.state");
  EXPECT_EQ(store.KeysFor(std::vector{MachinePlace{"SIM0001", "path", "USB003"}})[0].fileName,
            "machine-SIM0001.state");
  // Two that share a serial whose file names neither port: neither takes it.
  keys = store.KeysFor(
      std::vector{MachinePlace{"SIM0001", "p", "USB004"}, MachinePlace{"SIM0001", "p", "USB005"}});
  EXPECT_EQ(keys[0].fileName, "machine-SIM0001@USB004.state");
  EXPECT_EQ(keys[1].fileName, "machine-SIM0001@USB005.state");
  // Both are kept states of that serial.
  std::string notes;
  const std::vector<KeptState> kept = store.LoadAll(notes);
  EXPECT_EQ(notes, "");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].fileName, "machine-SIM0001.state");
  EXPECT_EQ(kept[1].fileName, "machine-SIM0001@USB001.state");
}

}  // namespace
}  // namespace kiv::drift
