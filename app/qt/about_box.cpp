#include "app/qt/about_box.h"

#include <QPushButton>

#include "app/qt/accessibility.h"
#include "app/qt/dialog_fonts.h"
#include "app/qt/qt_catalog.h"
#include "ui_about_box.h"

namespace kiv {

AboutBox::AboutBox(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::AboutBox>()) {
  // Before the form makes its widgets, which may be asked for their interfaces at once.
  InstallAccessibility();
  ui_->setupUi(this);
  ApplyTemplateFont(*this);
  ApplyLanguageFont(*this);
  ApplyLanguageLayout(*this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  connect(ui_->ctl1, &QPushButton::clicked, this, &QDialog::accept);
}

AboutBox::~AboutBox() = default;

}  // namespace kiv
