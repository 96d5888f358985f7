/*
 * Finds the clock-setting password by trying the environment, the user's file and the built-in
 * resource in that order, and makes a ClockSetPassword from the bytes of the first that has it. A
 * source that is present wins even when its value is empty or refused: a bad value does not fall
 * through to the next one.
 */
#include "app/qt/app_settings.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace kiv {

namespace {

constexpr char DefaultSettingsResource[] = ":/default_settings.ini";

// A value with a comma reads back as a list; its text is the list joined again.
QByteArray SettingText(const QSettings& settings) {
  const QVariant value = settings.value(QLatin1String(ClockSetPasswordKey));
  // For a value written as ab,cd the list is "ab" and "cd", and join gives "ab,cd" back;
  // toString() on a list of two would give an empty string.
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(',').toUtf8();
  return value.toString().toUtf8();
}

ClockSetPassword FromBytes(const QByteArray& value) {
  return ClockSetPassword({value.constData(), static_cast<std::size_t>(value.size())});
}

}  // namespace

QString UserSettingsPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/kivRtcUtil/kivRtcUtil.conf");
}

ClockSetPassword LoadClockSetPassword(const QString& userSettingsPath) {
  if (qEnvironmentVariableIsSet(ClockSetPasswordVariable))
    return FromBytes(qgetenv(ClockSetPasswordVariable));
  const QSettings user(userSettingsPath, QSettings::IniFormat);
  if (user.contains(QLatin1String(ClockSetPasswordKey))) return FromBytes(SettingText(user));
  return FromBytes(
      SettingText(QSettings(QLatin1String(DefaultSettingsResource), QSettings::IniFormat)));
}

}  // namespace kiv
