#include "app/qt/qt_catalog.h"

#include <QCoreApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QWidget>
#include <string>
#include <vector>

#include "form_layouts.h"

// Outside any namespace, as the resource initialiser requires.
static void InitTranslations() {
  Q_INIT_RESOURCE(kiv_translations);
}

namespace kiv {

namespace {

// A number of each of the language's plural forms, to ask the translator for that form.
long long NumberForForm(const UiLanguage& language, int form) {
  for (long long n = 1; n < 100; ++n)
    if (PluralForm(language, n) == form) return n;
  return 1;
}

}  // namespace

QtCatalog::~QtCatalog() {
  Remove();
}

const UiLanguage& QtCatalog::Pick(const QStringList& uiLanguages) {
  std::vector<std::string> tags;
  for (const QString& tag : uiLanguages) tags.push_back(tag.toStdString());
  std::vector<std::string_view> views(tags.begin(), tags.end());
  return PickUiLanguage(views);
}

const UiLanguage& QtCatalog::PickForUser() {
  // As gettext does: under the C or POSIX locale of messages (which no setting at all is)
  // LANGUAGE is not looked at.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QByteArray value = qgetenv(variable);
    if (value.isEmpty()) continue;
    if (value == "C" || value.startsWith("C.") || value == "POSIX") return EnglishLanguage();
    return Pick(QLocale::system().uiLanguages());
  }
  return EnglishLanguage();
}

void QtCatalog::Remove() {
  for (auto* translator : {&ours_, &qtsOwn_})
    if (*translator != nullptr) {
      QCoreApplication::removeTranslator(translator->get());
      translator->reset();
    }
  ShowTexts(TextCatalog());
}

bool QtCatalog::Install(const UiLanguage& language) {
  Remove();
  if (&language == &EnglishLanguage()) return true;
  InitTranslations();
  auto ours = std::make_unique<QTranslator>();
  if (!ours->load(QStringLiteral(":/translations/kivRtcUtil_%1.qm")
                      .arg(QString::fromLatin1(language.name))))
    return false;
  TextCatalog texts(language);
  for (std::size_t e = 0; e < CatalogSize; ++e) {
    const CatalogText& entry = CatalogTexts[e];
    const int forms = entry.englishOne != nullptr ? language.pluralForms : 1;
    for (int f = 0; f < forms; ++f) {
      const int n = entry.englishOne != nullptr ? static_cast<int>(NumberForForm(language, f)) : -1;
      // The translator gives the form with its %n; FormatText fills it in.
      texts.SetTranslation(e, f,
                           ours->translate("kivRtcUtil", entry.english, nullptr, n).toStdString());
    }
  }
  auto qtsOwn = std::make_unique<QTranslator>();
  if (qtsOwn->load(QStringLiteral("qtbase_%1").arg(QString::fromLatin1(language.name)),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(qtsOwn.get()), qtsOwn_ = std::move(qtsOwn);
  QCoreApplication::installTranslator(ours.get());
  ours_ = std::move(ours);
  const bool complete = texts.Complete();
  ShowTexts(std::move(texts));
  return complete;
}

void ApplyLanguageFont(QWidget& widget) {
  const char* own = ShownTexts().Language().linuxCjkFont;
  if (own == nullptr) return;
  QFont font = widget.font();
  font.setFamilies({font.family(), QString::fromLatin1(own)});
  widget.setFont(font);
}

void ApplyLanguageLayout(QWidget& form) {
  const std::string_view language = ShownTexts().Language().name;
  const QByteArray name = form.objectName().toLatin1();
  for (const FormGeometry& g : FormLayouts) {
    if (g.language == nullptr || language != g.language || name != g.form) continue;
    if (*g.name == '\0') {
      form.setFixedSize(g.width, g.height);
    } else if (QWidget* control = form.findChild<QWidget*>(QString::fromLatin1(g.name))) {
      control->setGeometry(g.x, g.y, g.width, g.height);
    }
  }
}

}  // namespace kiv
