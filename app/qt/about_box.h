// The About box.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class AboutBox;
}

namespace kiv {

class AboutBox final : public QDialog {
  Q_OBJECT

 public:
  explicit AboutBox(QWidget* parent = nullptr);
  ~AboutBox() override;

 private:
  // Its type is incomplete in this header, so the destructor is defined in the source file, where
  // the type is complete.
  std::unique_ptr<Ui::AboutBox> ui_;
};

}  // namespace kiv
