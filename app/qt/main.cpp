// kivRtcUtil: keeps a KIV machine's real-time clock in step with the PC's clock.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_texts.h"
#include "app/qt/message_boxes.h"
#include "app/qt/qt_catalog.h"
#include "app/qt/single_instance.h"
#include "app/qt/time_sync_app.h"
#include "kiv/version.h"
#include "port/sysroot.h"

namespace {

constexpr char DesktopFileName[] = "io.github.kivrtcutil.KivRtcUtil";
constexpr int RaiseTimeoutMs = 5000;
constexpr int BadCommandLine = 2;

void DescribeCommandLine(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      QString::fromStdString(kiv::ShownTexts().Translate(kiv::WindowHelpText)));
  parser.addHelpOption();
  parser.addVersionOption();
}

// --help and --version are answered without a display, before the window system is asked.
bool AsksForHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) return false;
    for (const char* option : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
      if (std::strcmp(a, option) == 0) return true;
  }
  return false;
}

// Qt's own options, which QApplication and its platform plugin take out of the command line
// (-name or --name; those with a value as "-name value" or "-name=value").
bool IsQtsOwnOption(std::string_view word, bool& takesValue) {
  static constexpr std::string_view WithValue[] = {"platform",
                                                   "platformpluginpath",
                                                   "platformtheme",
                                                   "plugin",
                                                   "qwindowgeometry",
                                                   "qwindowicon",
                                                   "qwindowtitle",
                                                   "session",
                                                   "display",
                                                   "geometry",
                                                   "title",
                                                   "icon",
                                                   "name",
                                                   "style",
                                                   "stylesheet"};
  static constexpr std::string_view WithoutValue[] = {"reverse", "widgetcount", "nograb",
                                                      "dograb",  "sync",        "testability"};
  static constexpr std::string_view OnlyWithEquals[] = {"qmljsdebugger", "dialogs", "fontengine"};
  if (!word.starts_with("-")) return false;
  word.remove_prefix(word.starts_with("--") ? 2 : 1);
  const std::size_t equals = word.find('=');
  const std::string_view name = word.substr(0, equals);
  const bool hasValue = equals != std::string_view::npos;
  takesValue = false;
  for (std::string_view option : WithValue)
    if (name == option) {
      takesValue = !hasValue;
      return true;
    }
  for (std::string_view option : WithoutValue)
    if (name == option) return !hasValue;
  for (std::string_view option : OnlyWithEquals)
    if (name == option) return hasValue;
  return false;
}

// The command line as our parser sees it once Qt has taken its own options; made before
// anything asks for a display, so that a bad option is named even without one.
QStringList WithoutQtsOwnOptions(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) {
    bool takesValue = false;
    if (i > 0 && IsQtsOwnOption(argv[i], takesValue)) {
      if (takesValue) ++i;
      continue;
    }
    arguments.append(QString::fromLocal8Bit(argv[i]));
  }
  return arguments;
}

// Parses, and on a bad command line says why (the usage after it); false then.
bool ParseOrExplain(QCommandLineParser& parser, const QStringList& arguments) {
  if (parser.parse(arguments) && parser.positionalArguments().isEmpty()) return true;
  const QString why = parser.errorText().isEmpty()
                          ? QStringLiteral("Unexpected argument '%1'.")
                                .arg(parser.positionalArguments().constFirst())
                          : parser.errorText();
  std::fprintf(stderr, "%s: %s\n%s", qPrintable(QCoreApplication::applicationName()),
               qPrintable(why), qPrintable(parser.helpText()));
  return false;
}

void NameApplication() {
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kiv::ProjectVersion));
}

std::optional<std::string> SysrootVariableValue() {
  const char* value = std::getenv(kiv::SysrootVariable);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
  // Protocol diagnostics reach a pipe or a file line by line, so none is lost when the tool
  // is killed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  if (AsksForHelpOrVersion(argc, argv)) {
    QCoreApplication core(argc, argv);
    NameApplication();
    kiv::QtCatalog catalog;
    catalog.Install(kiv::QtCatalog::PickForUser());
    QCommandLineParser parser;
    DescribeCommandLine(parser);
    // Qt's own options are not known here; only what was asked for is answered.
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    parser.showHelp(0);
  }

  {
    QCommandLineParser early;
    DescribeCommandLine(early);
    if (!early.parse(WithoutQtsOwnOptions(argc, argv)) || !early.positionalArguments().isEmpty()) {
      // The usage needs an application object, and this one needs no display.
      QCoreApplication core(argc, argv);
      NameApplication();
      kiv::QtCatalog catalog;
      catalog.Install(kiv::QtCatalog::PickForUser());
      QCommandLineParser parser;
      DescribeCommandLine(parser);
      ParseOrExplain(parser, WithoutQtsOwnOptions(argc, argv));
      return BadCommandLine;
    }
  }

  // Takes Qt's own options out of the arguments.
  QApplication application(argc, argv);
  NameApplication();
  kiv::QtCatalog catalog;
  catalog.Install(kiv::QtCatalog::PickForUser());
  QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopFileName));
  QCommandLineParser parser;
  DescribeCommandLine(parser);
  if (!ParseOrExplain(parser, QCoreApplication::arguments())) return BadCommandLine;

  kiv::SingleInstance instance(kiv::InstanceDirectory(), kiv::InstanceKey(SysrootVariableValue()));
  const QByteArray name = QCoreApplication::applicationName().toLocal8Bit();
  if (!instance.Acquire()) {
    // A lock that cannot even be made must not keep the user from the tool.
    if (!instance.Error().isEmpty()) {
      std::fprintf(stderr, "%s: runs without the one-window check: %s\n", name.constData(),
                   qPrintable(instance.Error()));
    } else if (instance.AskFirstToRaise(RaiseTimeoutMs)) {
      return EXIT_SUCCESS;
    } else {
      std::fprintf(stderr, "%s: %s\n", name.constData(), qPrintable(instance.Error()));
      return EXIT_FAILURE;
    }
  } else if (!instance.Error().isEmpty()) {
    std::fprintf(stderr, "%s: a second start will not find this one: %s\n", name.constData(),
                 qPrintable(instance.Error()));
  }

  kiv::MessageBoxes boxes;
  kiv::TimeSyncApp app(boxes);
  QObject::connect(&instance, &kiv::SingleInstance::RaiseRequested, &application,
                   [&app] { app.RaiseWindow(); });
  app.InitInstance();
  return 0;
}
