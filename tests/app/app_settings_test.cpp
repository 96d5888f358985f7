/*
 * Runs a table of environment and file combinations through LoadClockSetPassword and checks both
 * whether the password is usable and which key results. Each row gets its own temporary directory
 * and its own setting of the variable, so no row sees another's state.
 */
#include "app/qt/app_settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <string>

#include "tests/app/support/scoped_env.h"

namespace kiv {
namespace {

// The environment comes first, then the user's file, then the shipped default; a refused
// value is refused where it stands, never passed over for the next source.
TEST(AppSettingsTest, WhereClockSetPasswordComesFrom) {
  struct Case {
    const char* name;
    std::optional<std::string> environment;
    std::optional<QByteArray> file;  // the file's text; nullopt: no file
    // Kept apart from key because an empty key alone does not mean refusal: a variable set empty
    // is usable with key "", while a refused value gives "" and is not usable.
    bool usable;
    std::string key;
  };
  // Escapes are undone twice: the compiler leaves "a\\b\"c" in the file, and loading must turn
  // that into a\b"c. The too-long row has 21 characters.
  const Case cases[] = {
      {"default", std::nullopt, std::nullopt, true, "8065ztbn"},
      {"file", std::nullopt, "[General]\nClockSetPassword=fromFile\n", true, "fromFile"},
      {"file without the key", std::nullopt, "[General]\nOther=1\n", true, "8065ztbn"},
      {"environment over file", "fromEnv", "[General]\nClockSetPassword=fromFile\n", true,
       "fromEnv"},
      {"environment set empty", "", std::nullopt, true, ""},
      {"file with a comma", std::nullopt, "[General]\nClockSetPassword=a,b\n", true, "a,b"},
      {"file quoted", std::nullopt, "[General]\nClockSetPassword=\"x y;z\"\n", true, "x y;z"},
      {"file escapes", std::nullopt, "[General]\nClockSetPassword=\"a\\\\b\\\"c\"\n", true,
       "a\\b\"c"},
      {"file too long", std::nullopt, "[General]\nClockSetPassword=123456789012345678901\n", false,
       ""},
      {"file not ASCII", std::nullopt, "[General]\nClockSetPassword=gr\xC3\xBC\xC3\x9F\n", false,
       ""},
      {"environment refused over a good file", "\xC3\xA9t\xC3\xA9",
       "[General]\nClockSetPassword=fromFile\n", false, ""},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("kivRtcUtil.conf"));
    if (c.file) {
      // Scoped to this block so that its destructor flushes and closes the file before the load
      // reads it.
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(*c.file);
    }
    // Must stay alive across the load below.
    const test::ScopedEnv environment(ClockSetPasswordVariable, c.environment);
    const ClockSetPassword password = LoadClockSetPassword(path);
    EXPECT_EQ(password.Usable(), c.usable) << c.name;
    EXPECT_EQ(std::string(password.Key()), c.key) << c.name;
  }
}

}  // namespace
}  // namespace kiv
