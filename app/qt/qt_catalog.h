// The Qt window's language: our .qm catalog and Qt's own (qtbase_*.qm, for its buttons and
// --help) installed for the language that the user's UI languages pick, and the catalog texts
// read from ours.
#pragma once

#include <QStringList>
#include <QTranslator>
#include <memory>

#include "app/languages.h"
#include "app/text_catalog.h"

class QWidget;

namespace kiv {

class QtCatalog {
 public:
  QtCatalog() = default;
  ~QtCatalog();
  QtCatalog(const QtCatalog&) = delete;
  QtCatalog& operator=(const QtCatalog&) = delete;

  // The language for these UI languages (QLocale::uiLanguages() by default).
  static const UiLanguage& Pick(const QStringList& uiLanguages);
  static const UiLanguage& PickForUser();

  // Installs language (replacing an earlier one) into the application and ShownTexts(). False
  // when its catalog is missing or lacks a text (the window then shows English).
  bool Install(const UiLanguage& language);
  // Qt's own catalog for the language was found (not for English or the pseudo-language).
  bool HasQtsOwn() const { return qtsOwn_ != nullptr; }

 private:
  void Remove();

  std::unique_ptr<QTranslator> ours_;
  std::unique_ptr<QTranslator> qtsOwn_;
};

// The template font for the language: the family the form names, then the language's own
// family for the letters that one lacks.
void ApplyLanguageFont(QWidget& widget);
// The moves and resizes the language makes in a form (by its object name); none for English.
void ApplyLanguageLayout(QWidget& form);

}  // namespace kiv
