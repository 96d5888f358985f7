// The command line: what each option sets, and what is refused.
#include "simulator/sim_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv {
namespace {

// Outcome, options and message of one parse travel together, so a test can print the message
// beside a failed check or read one field straight off a temporary.
struct Parsed {
  bool ok;
  SimOptions options;
  std::string error;
};

// Runs the parser on the arguments alone, with no program name in front. `password` stands for the
// value taken from the environment, and null means none was set, which leaves the built-in
// password in force.
Parsed Parse(std::vector<const char*> args, const char* password = nullptr) {
  Parsed p;
  p.ok = ParseSimOptions(args, password, p.options, p.error);
  return p;
}

TEST(SimOptionsTest, DefaultsToOneMachineWithTheToolsPassword) {
  const Parsed p = Parse({"--sysroot", "/tmp/x"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.sysroot, "/tmp/x");
  // This has to be an ASSERT: indexing machines[0] below is valid only if the list holds an entry.
  ASSERT_EQ(p.options.machines.size(), 1u);
  EXPECT_EQ(p.options.layout, std::vector<EntryKind>{EntryKind::Machine});
  const MachineSettings& m = p.options.machines[0];
  EXPECT_EQ(m.number, 1);
  EXPECT_EQ(m.deviceId, "KIV-RTC-SIM-1");
  EXPECT_EQ(m.deviceName, "Simulated RTC 1");
  EXPECT_EQ(m.password, "8065ztbn");
  EXPECT_FALSE(m.hasStartClock);
  // `active` is a set of bits, one per fault kind, so zero means that no fault is on.
  EXPECT_EQ(m.faults.active, 0u);
}

// Each letter makes one layout entry, but only machines take a number. In "v-mnim" the letters m,
// n and m become machines 1, 2 and 3, so the last one is entry six yet has the ID ending in 3.
TEST(SimOptionsTest, NumbersMachinesInLayoutOrder) {
  const Parsed p = Parse({"--sysroot=/r", "--layout", "v-mnim"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.layout,
            (std::vector<EntryKind>{EntryKind::OtherVendor, EntryKind::Gap, EntryKind::Machine,
                                    EntryKind::MachineWithoutSerial, EntryKind::NonPrinter,
                                    EntryKind::Machine}));
  ASSERT_EQ(p.options.machines.size(), 3u);
  EXPECT_EQ(p.options.machines[2].deviceId, "KIV-RTC-SIM-3");
  EXPECT_EQ(Parse({"--sysroot", "/r", "--machines", "0"}).options.machines.size(), 0u);
  // A plain count is turned into a layout too: nine machines give nine entries.
  EXPECT_EQ(Parse({"--sysroot", "/r", "--machines", "9"}).options.layout.size(), 9u);
}

// Per-machine options have the form M:VALUE, where M is a number or * for every machine. Only the
// first colon separates, so "2:ABC:DEF" gives machine 2 the ID "ABC:DEF".
TEST(SimOptionsTest, AppliesMachineOptionsToTheirMachine) {
  const Parsed p = Parse({"--sysroot",
                          "/r",
                          "--machines",
                          "3",
                          "--id",
                          "2:ABC:DEF",
                          "--name",
                          "*:N",
                          "--fault",
                          "1:delay=250",
                          "--fault",
                          "1:weekday-255=4,2",
                          "--fault",
                          "*:bad-crc",
                          "--id-length",
                          "3:30",
                          "--clock",
                          "2:2001-01-01T00:00:00",
                          "--password-file",
                          "secret.txt",
                          "--password-file",
                          "3:other.txt",
                          "--trace",
                          "t.log"},
                         "from-env");
  ASSERT_TRUE(p.ok) << p.error;
  const auto& m = p.options.machines;
  EXPECT_EQ(m[1].deviceId, "ABC:DEF");
  EXPECT_EQ(m[0].deviceName, "N");
  EXPECT_EQ(m[2].deviceName, "N");
  EXPECT_TRUE(m[0].faults.Has(FaultKind::Delay));
  // Repeated --fault options for one machine add up: the later weekday-255 and bad-crc leave the
  // delay of 250 in place.
  EXPECT_EQ(m[0].faults.delayMillis, 250u);
  // In "4,2" the first number is where the fault starts and the second is how many times it
  // applies.
  EXPECT_EQ(m[0].faults.weekdayFrom, 4u);
  EXPECT_EQ(m[0].faults.weekdayCount, 2u);
  EXPECT_FALSE(m[1].faults.Has(FaultKind::Delay));
  for (const auto& machine : m) EXPECT_TRUE(machine.faults.Has(FaultKind::BadCrc));
  // --id-length pads the ID with dots: "KIV-RTC-SIM-3" has 13 characters, so a length of 30 takes
  // 17 more.
  EXPECT_EQ(m[2].deviceId, "KIV-RTC-SIM-3" + std::string(17, '.'));
  EXPECT_TRUE(m[1].hasStartClock);
  // Parsing records only the paths of password files, so the passwords here are still the one from
  // the environment, even for machines that name a file.
  for (const auto& machine : m) EXPECT_EQ(machine.password, "from-env");
  // The list has one path per machine. The option without a number fills all three places, then
  // "3:other.txt" replaces the third.
  EXPECT_EQ(p.options.passwordFiles,
            (std::vector<std::string>{"secret.txt", "secret.txt", "other.txt"}));
  EXPECT_EQ(p.options.tracePath, "t.log");
  // Without --trace-max-bytes the bound is 64 MiB, that is 64 * 1048576 bytes.
  EXPECT_EQ(p.options.traceMaxBytes, 64u << 20);
  EXPECT_EQ(
      Parse({"--sysroot", "/r", "--trace", "t", "--trace-max-bytes=1024"}).options.traceMaxBytes,
      1024u);
}

// Offsets are given in milliseconds and kept in whole microseconds, so -35.5 becomes -35500. Drift
// is in parts per million and stays fractional. A later option wins for its machine: "*:+200" sets
// all three, then "2:-0.25" changes only the second.
TEST(SimOptionsTest, TakesATrueOffsetAndDriftPerMachine) {
  const Parsed p = Parse({"--sysroot", "/r", "--machines", "3", "--offset", "1:-35.5", "--offset",
                          "3:999.999", "--drift", "*:+200", "--drift=2:-0.25"});
  ASSERT_TRUE(p.ok) << p.error;
  const auto& m = p.options.machines;
  EXPECT_EQ(m[0].startOffsetMicros, -35'500);
  EXPECT_EQ(m[1].startOffsetMicros, 0);
  EXPECT_EQ(m[2].startOffsetMicros, 999'999);
  EXPECT_EQ(m[0].driftPpm, 200);
  EXPECT_EQ(m[1].driftPpm, -0.25);
  EXPECT_EQ(m[2].driftPpm, 200);
  // The offset must stay strictly inside 1000 ms either way, so 1000 itself is refused. "inf" and
  // "nan" are listed because common number parsers accept them. rfind with position 0 matches only
  // at the start of the message.
  for (const char* bad : {"1:1000", "1:-1000", "1:soon", "1:", "1:+-3", "1:inf", "1:nan"})
    EXPECT_EQ(Parse({"--sysroot", "/r", "--offset", bad}).error.rfind("--offset wants", 0), 0u)
        << bad;
  // Unlike the offset, drift may be exactly 1000, so the first bad value lies just above it. 1e400
  // is too large for a double.
  for (const char* bad : {"1:1000.5", "1:-2000", "1:fast", "1:1e400"})
    EXPECT_EQ(Parse({"--sysroot", "/r", "--drift", bad}).error.rfind("--drift wants", 0), 0u)
        << bad;
  // The outermost values that must still pass: the full 1000 for drift, and an offset just short
  // of its limit.
  EXPECT_TRUE(Parse({"--sysroot", "/r", "--drift", "1:1000", "--offset", "1:-999.9"}).ok);
}

TEST(SimOptionsTest, TakesEveryFault) {
  const struct {
    const char* fault;
    FaultKind kind;
  } rows[] = {{"no-reply", FaultKind::NoReply},
              {"delay=0", FaultKind::Delay},
              {"bad-crc", FaultKind::BadCrc},
              {"bad-seq", FaultKind::BadSequence},
              {"empty-id", FaultKind::EmptyId},
              {"weekday-255", FaultKind::Weekday255},
              {"frozen", FaultKind::Frozen},
              {"stop-reading", FaultKind::StopReading},
              {"stop-reading=3", FaultKind::StopReading},
              {"unplug-after-requests=0", FaultKind::UnplugAfterRequests},
              {"unplug-after-seconds=0.25", FaultKind::UnplugAfterSeconds},
              {"other-password", FaultKind::OtherPassword},
              {"plug-after-seconds=1.5", FaultKind::PlugAfterSeconds},
              {"replug-after-seconds=0", FaultKind::ReplugAfterSeconds},
              {"split-reply=1", FaultKind::SplitReply},
              {"empty-reads=0", FaultKind::EmptyReads}};
  for (const auto& row : rows) {
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(ApplyFault(row.fault, plan, error)) << row.fault << ": " << error;
    EXPECT_EQ(plan.active, FaultBit(row.kind)) << row.fault;
    EXPECT_EQ(std::string(row.fault).rfind(FaultName(row.kind), 0), 0u);
  }
  FaultPlan plan;
  std::string error;
  ASSERT_TRUE(ApplyFault("unplug-after-seconds=0.25", plan, error));
  EXPECT_EQ(plan.unplugAfterMicros, 250000);
  ASSERT_TRUE(ApplyFault("plug-after-seconds=1.5", plan, error));
  EXPECT_EQ(plan.plugAfterMicros, 1500000);
}

// A gadget carries a single machine, and --machine chooses its number. Options address it by that
// number, so "4:frozen" reaches machines[0]. There is no tree to lay out, hence the empty layout.
TEST(SimOptionsTest, TakesTheGadgetWithOneMachine) {
  const Parsed p = Parse({"--gadget", "/dev/g_printer0", "--machine", "4", "--fault", "4:frozen"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.gadget, "/dev/g_printer0");
  ASSERT_EQ(p.options.machines.size(), 1u);
  EXPECT_EQ(p.options.machines[0].number, 4);
  EXPECT_EQ(p.options.machines[0].deviceId, "KIV-RTC-SIM-4");
  EXPECT_TRUE(p.options.machines[0].faults.Has(FaultKind::Frozen));
  EXPECT_TRUE(p.options.layout.empty());
}

// The "v" takes up an entry but no machine number: "mvm" has three entries and two machines, and
// "2:frozen" lands on the last letter.
TEST(SimOptionsTest, RegisterTakesALayoutAsASysrootDoes) {
  const Parsed p = Parse({"--register", "--layout", "mvm", "--fault", "2:frozen"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.options.registerInterfaces);
  EXPECT_TRUE(p.options.sysroot.empty());
  EXPECT_EQ(p.options.layout.size(), 3u);
  ASSERT_EQ(p.options.machines.size(), 2u);
  EXPECT_TRUE(p.options.machines[1].faults.Has(FaultKind::Frozen));
}

TEST(SimOptionsTest, RefusesBadCommandLines) {
  const std::string tooLong = "1:" + std::string(1281, 'x');
  const struct {
    std::vector<const char*> args;
    const char* error;  // the start of the message
  } rows[] = {
      {{}, "give one of"},
      {{"--sysroot", "/r", "--gadget", "/dev/g"}, "give one of"},
      {{"--register", "--sysroot", "/r"}, "give one of"},
      {{"--register=1"}, "unknown option \"--register\""},
      {{"--register", "--machine", "2"}, "--machine is for --gadget"},
      {{"--sysroot"}, "--sysroot wants a value"},
      {{"--sysroot", "/r", "--password", "x"}, "unknown option \"--password\""},
      {{"--sysroot", "/r", "--machines", "128"}, "--machines wants"},
      {{"--sysroot", "/r", "--machines", "2", "--layout", "mm"}, "give --machines or --layout"},
      {{"--sysroot", "/r", "--layout", "mx"}, "--layout: unknown entry kind 'x'"},
      {{"--sysroot", "/r", "--machine", "2"}, "--machine is for --gadget"},
      {{"--gadget", "/dev/g", "--machines", "2"}, "--machines and --layout are for --sysroot"},
      {{"--sysroot", "/r", "--fault", "no-reply"}, "--fault wants M:VALUE"},
      {{"--sysroot", "/r", "--fault", "2:no-reply"}, "--fault: there is no machine 2"},
      {{"--sysroot", "/r", "--fault", "1:melt"}, "unknown fault \"melt\""},
      {{"--sysroot", "/r", "--fault", "1:delay"}, "bad value for fault \"delay\""},
      {{"--sysroot", "/r", "--fault", "1:delay=-1"}, "bad value for fault \"delay\""},
      {{"--sysroot", "/r", "--fault", "1:delay=600,0"}, "bad value for fault \"delay\""},
      {{"--sysroot", "/r", "--fault", "1:delay=600,"}, "bad value for fault \"delay\""},
      {{"--sysroot", "/r", "--fault", "1:bad-crc=1"}, "bad value for fault \"bad-crc\""},
      {{"--sysroot", "/r", "--fault", "1:weekday-255=0"}, "bad value"},
      {{"--sysroot", "/r", "--fault", "1:weekday-255=2,0"}, "bad value"},
      {{"--sysroot", "/r", "--fault", "1:unplug-after-seconds=soon"}, "bad value"},
      {{"--sysroot", "/r", "--id", tooLong.c_str()}, "--id: the ID is longer"},
      {{"--sysroot", "/r", "--id-length", "1:1281"}, "--id-length wants"},
      {{"--sysroot", "/r", "--clock", "1:2023-02-29T00:00:00"}, "--clock wants"},
      {{"--sysroot", "/r", "--password-file", "1:"}, "--password-file wants a file"},
      {{"--sysroot", ""}, "--sysroot wants a value"},
      {{"--sysroot", "/r", "--trace", "t", "--trace-max-bytes", "1023"}, "--trace-max-bytes wants"},
      {{"--sysroot", "/r", "--trace", "t", "--trace-max-bytes", "1k"}, "--trace-max-bytes wants"},
      {{"--sysroot", "/r", "--trace", "t", "--trace-max-bytes", "-5"}, "--trace-max-bytes wants"},
      {{"--sysroot", "/r", "--trace-max-bytes", "4096"}, "--trace-max-bytes is for --trace"},
      {{"--sysroot", "/r", "--fault", "1:plug-after-seconds"}, "bad value"},
      {{"--sysroot", "/r", "--fault", "1:split-reply=0"}, "bad value"},
      {{"--sysroot", "/r", "--fault", "1:split-reply=1299"}, "bad value"},
      {{"--sysroot", "/r", "--fault", "1:split-reply"}, "bad value"},
      {{"--sysroot", "/r", "--fault", "1:empty-reads"}, "bad value"},
      {{"--sysroot", "/r", "--fault", "1:empty-reads=1001"}, "bad value"},
      {{"--gadget", "/dev/g", "--fault", "1:replug-after-seconds=1"},
       "plug-after-seconds and replug-after-seconds are for --sysroot"},
  };
  for (const auto& row : rows) {
    const Parsed p = Parse(row.args);
    EXPECT_FALSE(p.ok) << row.error;
    EXPECT_EQ(p.error.rfind(row.error, 0), 0u)
        << "wanted \"" << row.error << "\", got \"" << p.error << "\"";
  }
  EXPECT_TRUE(Parse({"--help"}).options.help);
  EXPECT_TRUE(Parse({"--version"}).options.version);
}

}  // namespace
}  // namespace kiv
