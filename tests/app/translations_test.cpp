// Every form and box of the Qt window in every shipped language and the pseudo-language, at 96
// and 144 dpi, in one process: each text measured against the control that shows it (clipped
// text fails), every text of the pseudo-language in its pseudo form (a text that skips the
// catalog fails), and the catalogs' plural forms as the shared rule picks them.
//
// KIV_TRANSLATION_SHOTS=DIR also writes each form as DIR/<language>-<dpi>-<form>.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGlyphRun>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTextLayout>
#include <QTranslator>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "app/qt/about_box.h"
#include "app/qt/main_window.h"
#include "app/qt/port_select_dialog.h"
#include "app/qt/qt_catalog.h"
#include "tests/app/support/fake_machine_ports.h"
#include "tests/app/support/fake_window.h"
#include "tests/app/support/recording_boxes.h"

namespace kiv {
namespace {

constexpr char ShownClock[] = "2026/11/01 12:34:56";

struct Need {
  double width;
  double height;
};

// The room the text takes in font at the scale of the dpi, on one line, mnemonics left out:
// its advance or its ink, whichever is wider, and down to its ink's lowest row, the line
// starting at the top (as the labels align it) and as tall as the tallest font it falls back
// on. Scaled, Qt draws the same layout unhinted, so it is measured so.
Need TextSize(const QString& text, QFont font, double scale) {
  if (scale != 1.0) font.setHintingPreference(QFont::PreferNoHinting);
  QString shown = text;
  shown.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  QTextLayout layout(shown, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1e6);
  layout.endLayout();
  QRectF ink;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> at = run.positions();
    for (qsizetype i = 0; i < glyphs.size(); ++i)
      ink |= run.rawFont().boundingRect(glyphs[i]).translated(at[i]);
  }
  return {std::max(line.naturalTextWidth(), ink.right()) * scale, ink.bottom() * scale};
}

// One language at one dpi: what did not fit, and what was shown untranslated.
struct Findings {
  std::string language;
  int dpi;
  std::vector<std::string> clipped;
  std::vector<std::string> untranslated;
  int measured = 0;
};

// Shown as they are in every language: the clocks, the application's name (the boxes' caption)
// and Qt's own button, which Qt has no pseudo-language for.
bool Data(const QString& text) {
  return text == QLatin1String(ShownClock) || text == QCoreApplication::applicationName() ||
         text == QStringLiteral("OK");
}

class Survey {
 public:
  Survey(Findings& findings, double scale) : f_(findings), scale_(scale) {}

  void Fits(const QString& where, const QString& text, const QFont& font, QSize room) {
    if (text.trimmed().isEmpty()) return;
    ++f_.measured;
    const Need need = TextSize(text, font, scale_);
    const double width = room.width() * scale_;
    const double height = room.height() * scale_;
    // Half a pixel is antialiasing at the edge, not a row of the text.
    if (need.width > width + 0.5 || need.height > height + 0.5) {
      char line[512];
      std::snprintf(line, sizeof line, "%s \"%s\": needs %.1fx%.1f, has %.1fx%.1f",
                    qPrintable(where), qPrintable(text), need.width, need.height, width, height);
      f_.clipped.emplace_back(line);
    }
    Translated(where, text);
  }

  // The pseudo-language brackets every line of every catalog text; a text shown without them
  // did not come from the catalog.
  void Translated(const QString& where, const QString& text) {
    if (f_.language != "qps_ploc" || text.trimmed().isEmpty() || Data(text)) return;
    for (const QString& line : text.split(QLatin1Char('\n')))
      if (!line.trimmed().startsWith(QLatin1Char('[')) ||
          !line.trimmed().endsWith(QLatin1Char(']')))
        f_.untranslated.push_back(
            (where + QStringLiteral(" \"") + line + QStringLiteral("\"")).toStdString());
  }

  void Form(const QString& name, const QWidget& form) {
    Translated(name + QStringLiteral(" title"), form.windowTitle());
    for (QWidget* child : form.findChildren<QWidget*>()) {
      if (!child->isVisibleTo(&form)) continue;
      const QString where = name + QLatin1Char('/') + child->objectName();
      if (auto* label = qobject_cast<QLabel*>(child)) {
        if (label->objectName().startsWith(QStringLiteral("qt_msgbox"))) continue;
        Fits(where, label->text(), label->font(), label->contentsRect().size());
      } else if (auto* button = qobject_cast<QPushButton*>(child)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        Fits(where, button->text(), button->font(), room.size());
      } else if (auto* group = qobject_cast<QGroupBox*>(child)) {
        // The frame's title sits inside its corners.
        Fits(where, group->title(), group->font(), QSize(group->width() - 16, group->height()));
      } else if (auto* table = qobject_cast<QTableWidget*>(child)) {
        const int margin = table->style()->pixelMetric(QStyle::PM_HeaderMargin);
        for (int c = 0; c < table->columnCount(); ++c)
          Fits(where + QStringLiteral(" column %1").arg(c), table->horizontalHeaderItem(c)->text(),
               table->horizontalHeader()->font(),
               QSize(table->columnWidth(c) - 2 * margin, table->horizontalHeader()->height()));
      }
    }
  }

 private:
  Findings& f_;
  double scale_;
};

void Shoot(const QWidget& form, const std::string& language, int dpi, const char* name) {
  const QByteArray dir = qgetenv("KIV_TRANSLATION_SHOTS");
  if (dir.isEmpty()) return;
  const double scale = dpi / 96.0;
  QImage image(form.size() * scale, QImage::Format_ARGB32);
  image.setDevicePixelRatio(scale);
  image.fill(form.palette().window().color());
  const_cast<QWidget&>(form).render(&image);
  image.save(QStringLiteral("%1/%2-%3-%4.png")
                 .arg(QString::fromLocal8Bit(dir), QString::fromStdString(language))
                 .arg(dpi)
                 .arg(QString::fromLatin1(name)));
}

class NoDialog final : public PortSelectRunner {
 public:
  void RunPortSelect() override {}
};

class BeyondTable final : public DiscoveryErrors {
 public:
  std::string_view DiscoveryError() const override { return {}; }
  std::int32_t MachinesBeyondTable() const override { return 3; }
};

// The forms and boxes as the tool shows them, in the installed language.
void SurveyEveryForm(Survey& survey, const std::string& language, int dpi) {
  test::FakeMachinePorts ports(
      {test::MachineWith(test::TextBytes("KIV-A"), test::TextBytes("Machine A"), 3),
       test::MachineWith(test::TextBytes("KIV-B"), test::TextBytes("Machine B"), 12)});
  Link link(ports);
  test::FakeOwnerlessBoxes ownerless;
  NoDialog runner;
  BeyondTable beyond;
  DeviceConnection connection(ports, link, ownerless, runner, &beyond);
  test::FakeClock clock;
  const ClockSetPassword password("8065ztbn");
  test::RecordingBoxes boxes;
  {
    MainWindow window({link, connection, clock, password, boxes});
    window.SetWindowTitle(MainWindowTitle);
    window.SetDlgItemText(PcClockField, ShownClock);
    window.SetDlgItemText(DeviceClockField, ShownClock);
    survey.Form(QStringLiteral("main"), window);
    Shoot(window, language, dpi, "main");
    // The machine's clock fault takes the clock's place.
    window.SetDlgItemText(DeviceClockField, RtcTimerErrorText);
    if (auto* field = qobject_cast<QLabel*>(window.Control(DeviceClockField)))
      survey.Fits(QStringLiteral("main/clock fault"), field->text(), field->font(),
                  field->contentsRect().size());
    survey.Translated(QStringLiteral("main menu"), LoadResourceString(AboutMenuString));
  }
  {
    AboutBox about;
    survey.Form(QStringLiteral("about"), about);
    Shoot(about, language, dpi, "about");
  }
  {
    connection.SelectDevice(false);
    PortSelectDialog select(connection);
    survey.Form(QStringLiteral("port select"), select);
    Shoot(select, language, dpi, "port-select");
  }
  // The boxes, as the tool words them: each size themselves to their text, so only their words
  // are looked at, and their buttons.
  const char* sentences[] = {PleaseConnectDeviceText, NoDeviceFoundText, NoDeviceSelectedText,
                             TimeSyncOkText,          TimeSyncErrorText, ResetRtcOkText,
                             ResetRtcErrorText,       WriteTimeoutText,  WarningCaption};
  for (const char* sentence : sentences)
    survey.Translated(QStringLiteral("box"),
                      QString::fromStdString(ShownTexts().Translate(sentence)));
  const std::string refused =
      ShownTexts().Translate(std::string(PasswordRefusedText) + "\n" + SyncDisabledText);
  survey.Translated(QStringLiteral("box"), QString::fromStdString(refused));
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(),
                  QString::fromStdString(ShownTexts().Translate(TimeSyncOkText)), QMessageBox::Ok);
  survey.Form(QStringLiteral("box"), box);
}

TEST(TranslationsTest, EveryFormFitsAndIsTranslatedInEveryLanguageAt96And144Dpi) {
  std::vector<Findings> all;
  for (int dpi : {96, 144}) {
    for (const UiLanguage& language : UiLanguages) {
      QtCatalog catalog;
      ASSERT_TRUE(catalog.Install(language)) << language.name << ": a text is missing";
      const std::string name = language.name;
      if (name != "en" && name != "qps_ploc") {
        EXPECT_TRUE(catalog.HasQtsOwn()) << name << ": no qtbase catalog (qt6-translations-l10n)";
      }
      Findings& findings = all.emplace_back(Findings{name, dpi, {}, {}});
      Survey survey(findings, dpi / 96.0);
      SurveyEveryForm(survey, name, dpi);
      EXPECT_GT(findings.measured, 10) << name;
      for (const std::string& line : findings.clipped)
        ADD_FAILURE() << name << " at " << dpi << " dpi, clipped: " << line;
      for (const std::string& line : findings.untranslated)
        ADD_FAILURE() << name << " at " << dpi << " dpi, not from the catalog: " << line;
    }
  }
  QtCatalog english;
  english.Install(EnglishLanguage());
  std::printf("clipped texts per language (of the texts measured):\n");
  for (const Findings& f : all)
    std::printf("  %-8s %3d dpi: %zu of %d\n", f.language.c_str(), f.dpi, f.clipped.size(),
                f.measured);
}

// lrelease's plural rules, inside each .qm, and the rule the Win32 window picks its string
// with agree for every count.
TEST(TranslationsTest, TheCatalogsPluralFormsAreTheOnesTheSharedRulePicks) {
  const CatalogText* plural = FindCatalogText(PortSelectFirstOfText);
  ASSERT_NE(plural, nullptr);
  for (const UiLanguage& language : UiLanguages) {
    if (&language == &EnglishLanguage()) continue;
    QtCatalog catalog;  // makes the catalogs' resources known
    ASSERT_TRUE(catalog.Install(language));
    QTranslator translator;
    ASSERT_TRUE(translator.load(
        QStringLiteral(":/translations/kivRtcUtil_%1.qm").arg(QString::fromLatin1(language.name))))
        << language.name;
    const QString forms[] = {translator.translate("kivRtcUtil", plural->english, nullptr, 1),
                             translator.translate("kivRtcUtil", plural->english, nullptr, 2)};
    if (language.pluralForms == 2) {
      EXPECT_NE(forms[0], forms[1]) << language.name << ": one plural form in the catalog";
    }
    for (int n = 0; n <= 120; ++n)
      EXPECT_EQ(translator.translate("kivRtcUtil", plural->english, nullptr, n),
                forms[language.pluralForms == 1 ? 0 : PluralForm(language, n)])
          << language.name << " n=" << n;
  }
}

}  // namespace
}  // namespace kiv
