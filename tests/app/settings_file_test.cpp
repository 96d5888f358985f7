#include "settings/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "app/app_texts.h"
#include "tests/app/support/scoped_env.h"
#include "tests/support/temp_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

class SettingsDir {
 public:
  SettingsDir() {
    ::chmod(directory_.Path().c_str(), 0755);  // for a test that looks as another user
  }
  ~SettingsDir() {
    std::error_code ignored;
    fs::permissions(File(), fs::perms::owner_all, ignored);
    fs::permissions(Shipped(), fs::perms::owner_all, ignored);
  }
  SettingsDir(const SettingsDir&) = delete;
  SettingsDir& operator=(const SettingsDir&) = delete;

  std::string File() const { return directory_.Path() + "/kivRtcUtil.conf"; }
  void Write(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }
  // The shipped settings, as if installed.
  std::string Shipped() const { return directory_.Path() + "/default_settings.ini"; }
  void WriteShipped(const std::string& text) const {
    std::ofstream(Shipped(), std::ios::binary) << text;
  }

 private:
  test::TempDirectory directory_{"kiv-settings"};
};

std::string Noise(std::size_t size) {
  // The fixed seed makes the noise the same on every run, so a failing noise row can be repeated.
  std::mt19937 random(8);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

// pattern's one '*' stands for any text; noise may fail any of the text checks first.
bool Matches(const std::string& text, const std::string& pattern) {
  const std::size_t star = pattern.find('*');
  if (star == std::string::npos) return text == pattern;
  const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
  // The size test stops head and tail from sharing characters: without it the text "ab" would
  // match "ab*b", with the b counted twice.
  return text.size() >= head.size() + tail.size() && text.starts_with(head) && text.ends_with(tail);
}

constexpr char ShippedText[] = "; as shipped\n[General]\nClockSetPassword=fromShipped\n";

// The environment comes first, then the user's file, then the shipped file; a refused value is
// refused where it stands, never passed over for the next source. Without a usable shipped
// file nothing is sealed: the programs have no password of their own to fall back on.
TEST(SettingsFileTest, WhereClockSetPasswordComesFrom) {
  struct Case {
    const char* name;
    std::optional<std::string> environment;
    std::optional<std::string> file;                   // the user's file's text; nullopt: no file
    std::optional<std::string> shipped = ShippedText;  // nullopt: not installed
    std::string key;                                   // the password; empty when it is not usable
    SettingSource source = SettingSource::Default;
    // Why it is not usable, SHIPPED standing for the shipped file's path.
    std::string problem = {};
  };
  using enum SettingSource;
  const std::string refused = PasswordRefusedText;
  const Case cases[] = {
      {"shipped", std::nullopt, std::nullopt, ShippedText, "fromShipped"},
      {"empty user file", std::nullopt, "", ShippedText, "fromShipped"},
      {"file", std::nullopt, "[General]\nClockSetPassword=fromFile\n", ShippedText, "fromFile",
       UserFile},
      {"file without the key", std::nullopt, "[General]\nOther=1\n", ShippedText, "fromShipped"},
      {"key in another section", std::nullopt, "[Other]\nClockSetPassword=x\n", ShippedText,
       "fromShipped"},
      {"environment over file", "fromEnv", "[General]\nClockSetPassword=fromFile\n", ShippedText,
       "fromEnv", Environment},
      {"environment over a broken file", "fromEnv", "garbage\n", ShippedText, "fromEnv",
       Environment},
      {"environment set empty", "", std::nullopt, ShippedText, "", Environment},
      {"file too long", std::nullopt, "[General]\nClockSetPassword=123456789012345678901\n",
       ShippedText, "", UserFile, refused},
      {"file not ASCII", std::nullopt, "[General]\nClockSetPassword=gr\xC3\xBC\xC3\x9F\n",
       ShippedText, "", UserFile, refused},
      {"environment refused over a good file", "\xC3\xA9t\xC3\xA9",
       "[General]\nClockSetPassword=fromFile\n", ShippedText, "", Environment, refused},
      // The shipped file missing or not usable: no password, and the reason.
      {"shipped file missing", std::nullopt, std::nullopt, std::nullopt, "", Default,
       "The settings file SHIPPED cannot be used: it does not exist."},
      {"user file without the key, shipped file missing", std::nullopt, "[General]\nOther=1\n",
       std::nullopt, "", Default, "The settings file SHIPPED cannot be used: it does not exist."},
      {"shipped file without the key", std::nullopt, std::nullopt, "[General]\nOther=1\n", "",
       Default,
       "The settings file SHIPPED cannot be used: it has no ClockSetPassword in [General]."},
      {"shipped key in another section", std::nullopt, std::nullopt,
       "[Other]\nClockSetPassword=x\n", "", Default,
       "The settings file SHIPPED cannot be used: it has no ClockSetPassword in [General]."},
      {"shipped file broken", std::nullopt, std::nullopt, "[General]\nClockSetPassword x\n", "",
       Default,
       "The settings file SHIPPED cannot be used: line 2 is none of [section], key=value, a "
       "comment or blank."},
      {"shipped value too long", std::nullopt, std::nullopt,
       "[General]\nClockSetPassword=123456789012345678901\n", "", Default, refused},
      // Overridden, the shipped file is not needed.
      {"user file over a missing shipped file", std::nullopt,
       "[General]\nClockSetPassword=fromFile\n", std::nullopt, "fromFile", UserFile},
      {"environment over a missing shipped file", "fromEnv", std::nullopt, std::nullopt, "fromEnv",
       Environment},
      {"environment over a broken shipped file", "fromEnv", std::nullopt, "\x01", "fromEnv",
       Environment},
  };
  for (const Case& c : cases) {
    const SettingsDir dir;
    if (c.file) dir.Write(*c.file);
    if (c.shipped) dir.WriteShipped(*c.shipped);
    const test::ScopedEnv environment(ClockSetPasswordVariable, c.environment);
    const ClockSetPasswordLookup lookup = LookUpClockSetPassword(dir.File(), dir.Shipped());
    std::string problem = c.problem;
    if (const std::size_t at = problem.find("SHIPPED"); at != std::string::npos)
      problem.replace(at, 7, dir.Shipped());
    EXPECT_EQ(lookup.password.Usable(), problem.empty()) << c.name;
    EXPECT_EQ(std::string(lookup.password.Key()), c.key) << c.name;
    EXPECT_EQ(lookup.source, c.source) << c.name;
    EXPECT_EQ(lookup.problem, problem) << c.name;
  }
}

// A shipped file that cannot be read is said as the user's file would be; the program's own
// path unknown (no shipped path) leaves no password either.
TEST(SettingsFileTest, AShippedFileThatCannotBeReadLeavesNoPassword) {
  const test::ScopedEnv environment(ClockSetPasswordVariable, std::nullopt);
  const SettingsDir dir;
  fs::create_directory(dir.Shipped());
  ClockSetPasswordLookup lookup = LookUpClockSetPassword(dir.File(), dir.Shipped());
  EXPECT_FALSE(lookup.password.Usable());
  EXPECT_EQ(lookup.problem,
            "The settings file " + dir.Shipped() + " cannot be used: it is a directory.");
  lookup = LookUpClockSetPassword(dir.File(), "");
  EXPECT_FALSE(lookup.password.Usable());
  EXPECT_EQ(lookup.problem,
            "The shipped settings file cannot be found: the program's own path is unknown.");
}

// Values as QSettings' INI form writes and reads them.
TEST(SettingsFileTest, ValuesInTheFilesForm) {
  // A nullopt value means that the key was not found, while "" means that it was found with
  // nothing after the equals sign; both come without a problem.
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> value;
  };
  // Unquoted blanks around a comma are dropped ("a , b" gives "a,b") but quoted ones stay. In the
  // escape row \x41 is 65, or A, and octal 102 is 66, or B. The c of the UTF-8 row is written \x63
  // because a C++ hex escape takes in every hex digit that follows, and a plain c would join the
  // \xBC before it.
  const Case cases[] = {
      {"plain", "[General]\nClockSetPassword=abc\n", "abc"},
      {"before any section", "ClockSetPassword=abc\n", "abc"},
      {"section name's case", "[general]\nClockSetPassword=abc\n", "abc"},
      {"a comment after the section", "[General] ; mine\nClockSetPassword=abc\n", "abc"},
      {"blanks around key and value", "[General]\n  ClockSetPassword  =  abc  \n", "abc"},
      {"CRLF and a byte-order mark", "\xEF\xBB\xBF[General]\r\nClockSetPassword=abc\r\n", "abc"},
      {"no line end at the end", "[General]\nClockSetPassword=abc", "abc"},
      {"a comma", "[General]\nClockSetPassword=a,b\n", "a,b"},
      {"a list with blanks", "[General]\nClockSetPassword=a , b\n", "a,b"},
      {"quoted", "[General]\nClockSetPassword=\"x y;z\"\n", "x y;z"},
      {"quoted blanks kept", "[General]\nClockSetPassword=\" a \"\n", " a "},
      {"quoted comma", "[General]\nClockSetPassword=\"a, b\"\n", "a, b"},
      {"escapes", "[General]\nClockSetPassword=\"a\\\\b\\\"c\"\n", "a\\b\"c"},
      {"hex and octal escapes", "[General]\nClockSetPassword=\\x41\\102\\t\n", "AB\t"},
      {"a comment after the value", "[General]\nClockSetPassword=abc ; note\n", "abc"},
      {"comments and blank lines", "; one\n# two\n\n[General]\n\nClockSetPassword=abc\n", "abc"},
      {"the last of two", "[General]\nClockSetPassword=one\nClockSetPassword=two\n", "two"},
      {"empty value", "[General]\nClockSetPassword=\n", ""},
      {"other sections around", "[A]\nClockSetPassword=no\n[General]\nClockSetPassword=yes\n[B]\n",
       "yes"},
      {"key's case counts", "[General]\nclocksetpassword=abc\n", std::nullopt},
      {"UTF-8 elsewhere", "[General]\nName=K\xC3\xBC\x63he\nClockSetPassword=abc\n", "abc"},
  };
  for (const Case& c : cases) {
    const SettingsValue found = FindGeneralValue(c.text, ClockSetPasswordKey);
    EXPECT_EQ(found.problem, "") << c.name;
    EXPECT_EQ(found.value, c.value) << c.name;
  }
}

// A text that is not a settings file is refused as a whole, with the reason; nothing of it
// is repeated, so a password in it cannot be shown.
TEST(SettingsFileTest, TextThatIsNotASettingsFile) {
  struct Case {
    const char* name;
    std::string text;
    std::string problem;
  };
  // The zero-byte row passes its length, 35, since a string built from the bare literal would end
  // at the zero: 10 bytes for the section line, 17 up to the equals sign, 7 for the value and 1
  // for the line end. The control character's literal is split so that the c of "cret" is not read
  // as part of \x01. Line numbers in the messages count from 1.
  const Case cases[] = {
      {"zero byte", std::string("[General]\nClockSetPassword=se\0cret\n", 35),
       "it is not a text file (it holds a zero byte)"},
      {"control character",
       "[General]\nClockSetPassword=se\x01"
       "cret\n",
       "it is not a text file (it holds control characters)"},
      {"not UTF-8", "[General]\nClockSetPassword=secret\xFF\n",
       "it is not a text file (it is not UTF-8)"},
      {"truncated UTF-8", "[General]\nClockSetPassword=secret\xC3",
       "it is not a text file (it is not UTF-8)"},
      {"overlong UTF-8", "[General]\nClockSetPassword=\xC0\xAFsecret\n",
       "it is not a text file (it is not UTF-8)"},
      {"a line of words", "[General]\nClockSetPassword=secret\nsecret words\n",
       "line 3 is none of [section], key=value, a comment or blank"},
      {"no key", "[General]\n=secret\n",
       "line 2 is none of [section], key=value, a comment or blank"},
      {"open section", "[General\nClockSetPassword=secret\n", "line 1 is not a [section] line"},
      {"empty section", "[]\nClockSetPassword=secret\n", "line 1 is not a [section] line"},
      {"words after the section", "[General] x\nClockSetPassword=secret\n",
       "line 1 is not a [section] line"},
      {"a lone carriage return", "[General]\nClockSetPassword=se\rcret\n",
       "it is not a text file (it holds control characters)"},
      {"open quote", "[General]\nClockSetPassword=\"secret\n",
       "line 2 opens a quote that it does not close"},
      {"continued line", "[General]\nClockSetPassword=secret\\\nmore\n",
       "line 2 ends in a backslash"},
      {"binary noise", Noise(4096), "it is not a text file (*"},
  };
  for (const Case& c : cases) {
    const SettingsValue found = FindGeneralValue(c.text, ClockSetPasswordKey);
    EXPECT_TRUE(Matches(found.problem, c.problem)) << c.name << ": " << found.problem;
    EXPECT_FALSE(found.value) << c.name;
  }
}

// A file that exists must be read and understood, or the lookup says why it is not used and
// seals nothing, even when the shipped default would do.
TEST(SettingsFileTest, AFileThatCannotBeUsedIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const SettingsDir&)> make;
    std::string why;
  };
  const Case cases[] = {
      {"binary noise", [](const SettingsDir& d) { d.Write(Noise(512)); },
       "it is not a text file (*"},
      {"1 MB of noise", [](const SettingsDir& d) { d.Write(Noise(1 << 20)); },
       "it is larger than 64 KiB"},
      {"just over 64 KiB of good text",
       [](const SettingsDir& d) {
         d.Write("[General]\nClockSetPassword=abc\n" + std::string(SettingsFileMax, '\n'));
       },
       "it is larger than 64 KiB"},
      {"a directory", [](const SettingsDir& d) { fs::create_directory(d.File()); },
       "it is a directory"},
      {"a FIFO", [](const SettingsDir& d) { ::mkfifo(d.File().c_str(), 0600); },
       "it is not a regular file"},
      {"a line that is not a setting",
       [](const SettingsDir& d) { d.Write("[General]\nClockSetPassword abc\n"); },
       "line 2 is none of [section], key=value, a comment or blank"},
  };
  const test::ScopedEnv environment(ClockSetPasswordVariable, std::nullopt);
  for (const Case& c : cases) {
    const SettingsDir dir;
    dir.WriteShipped(ShippedText);
    c.make(dir);
    const auto start = std::chrono::steady_clock::now();
    const ClockSetPasswordLookup lookup = LookUpClockSetPassword(dir.File(), dir.Shipped());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
    EXPECT_FALSE(lookup.password.Usable()) << c.name;
    EXPECT_EQ(lookup.source, SettingSource::UserFile) << c.name;
    EXPECT_TRUE(Matches(lookup.problem,
                        "The settings file " + dir.File() + " cannot be used: " + c.why + "."))
        << c.name << ": " << lookup.problem;
  }
}

TEST(SettingsFileTest, AtMost64KiBIsRead) {
  const SettingsDir dir;
  std::string text = "[General]\nClockSetPassword=abc\n";
  // Fills the text up to exactly SettingsFileMax bytes with one long comment line, so the limit
  // itself is shown to be allowed and the setting stays valid.
  text.resize(SettingsFileMax, ';');
  dir.Write(text);
  const SettingsFileText file = ReadSettingsFile(dir.File());
  EXPECT_TRUE(file.exists);
  EXPECT_EQ(file.problem, "");
  EXPECT_EQ(file.text, text);
  // A missing file is reported through exists alone, which lets a lookup tell it from a file that
  // is there but unusable.
  EXPECT_FALSE(ReadSettingsFile(dir.File() + ".missing").exists);
}

// The kernel refuses to read the process's own memory at address 0: a real I/O error.
TEST(SettingsFileTest, AReadErrorIsSaid) {
  // Opening this path succeeds and only the read fails, so the message differs from the one for a
  // file that cannot be opened.
  const SettingsFileText file = ReadSettingsFile("/proc/self/mem");
  EXPECT_TRUE(file.exists);
  EXPECT_EQ(file.problem, "it cannot be read (Input/output error)");
  EXPECT_EQ(file.text, "");
}

// Mode 000 keeps out everyone but root; the tests may run as root, so the lookup also runs
// as another user in a child process. The user's file and the shipped one alike.
TEST(SettingsFileTest, AFileWithoutReadPermission) {
  const test::ScopedEnv environment(ClockSetPasswordVariable, std::nullopt);
  for (const bool shipped : {false, true}) {
    const SettingsDir dir;
    dir.WriteShipped(ShippedText);
    if (!shipped) dir.Write("[General]\nClockSetPassword=secret\n");
    const std::string closed = shipped ? dir.Shipped() : dir.File();
    ::chmod(closed.c_str(), 0);
    EXPECT_EXIT(
        {
          if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(2);
          const ClockSetPasswordLookup lookup = LookUpClockSetPassword(dir.File(), dir.Shipped());
          std::fputs(lookup.problem.c_str(), stderr);
          std::_Exit(lookup.password.Usable() ? 1 : 0);
        },
        testing::ExitedWithCode(0),
        closed + " cannot be used: it cannot be opened \\(Permission denied\\)\\.")
        << (shipped ? "the shipped file" : "the user's file");
  }
}

TEST(SettingsFileTest, UserSettingsPath) {
  struct Case {
    std::optional<std::string> config, home;
    std::string path;
  };
  // An empty or relative XDG_CONFIG_HOME counts as unset, and the path then falls back to .config
  // under HOME.
  const Case cases[] = {
      {"/x/config", "/home/u", "/x/config/kivRtcUtil/kivRtcUtil.conf"},
      {std::nullopt, "/home/u", "/home/u/.config/kivRtcUtil/kivRtcUtil.conf"},
      {"", "/home/u", "/home/u/.config/kivRtcUtil/kivRtcUtil.conf"},
      {"relative", "/home/u", "/home/u/.config/kivRtcUtil/kivRtcUtil.conf"},
  };
  for (const Case& c : cases) {
    const test::ScopedEnv config("XDG_CONFIG_HOME", c.config);
    const test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(UserSettingsPath(), c.path);
  }
}

}  // namespace
}  // namespace kiv
