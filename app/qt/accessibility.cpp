#include "app/qt/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QList>
#include <QPointer>

#include "app/window_rules.h"

namespace kiv {

namespace {

QString NameOf(const QString& label) {
  return QString::fromStdString(NameFromLabel(label.toStdString()));
}

// A control with nothing to say is left out: hidden, or a label without a text or a name (the
// always empty field, the About box's icon).
bool Says(const QWidget& window, const QWidget& child) {
  if (child.isWindow() || !child.isVisibleTo(&window)) return false;
  const auto* label = qobject_cast<const QLabel*>(&child);
  return label == nullptr || !label->text().isEmpty() || !label->accessibleName().isEmpty() ||
         label->buddy() != nullptr;
}

// One of the tool's dialogs: its children are the controls that say something, in form order.
class DialogAccessible final : public QAccessibleWidget {
 public:
  explicit DialogAccessible(QWidget* dialog) : QAccessibleWidget(dialog, QAccessible::Dialog) {}

  int childCount() const override { return static_cast<int>(Shown().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> shown = Shown();
    if (index < 0 || index >= shown.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(shown[index]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) return -1;
    return static_cast<int>(Shown().indexOf(qobject_cast<QWidget*>(child->object())));
  }

 private:
  QList<QWidget*> Shown() const {
    QList<QWidget*> shown;
    for (QWidget* child : widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (Says(*widget(), *child)) shown.append(child);
    return shown;
  }
};

// The label whose buddy field is.
QLabel* LabelOf(const QWidget& field) {
  if (field.parentWidget() == nullptr) return nullptr;
  for (QLabel* label : field.parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    if (label->buddy() == &field) return label;
  return nullptr;
}

// A field that a label names: read as the label's name, its own text as the description.
class LabelledFieldAccessible final : public QAccessibleWidget {
 public:
  LabelledFieldAccessible(QLabel* field, QLabel* label)
      : QAccessibleWidget(field, QAccessible::StaticText), label_(label) {}

  QString text(QAccessible::Text t) const override {
    const auto* field = static_cast<const QLabel*>(widget());
    switch (t) {
      case QAccessible::Name:
        return label_ != nullptr ? NameOf(label_->text()) : QString();
      case QAccessible::Description:
      case QAccessible::Value:
        return field->text();
      default:
        return QAccessibleWidget::text(t);
    }
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    return state;
  }

 private:
  QPointer<QLabel> label_;
};

// The group box named by its title without the spaces around it.
class GroupAccessible final : public QAccessibleWidget {
 public:
  explicit GroupAccessible(QGroupBox* box) : QAccessibleWidget(box, QAccessible::Grouping) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
      return NameOf(static_cast<const QGroupBox*>(widget())->title());
    return QAccessibleWidget::text(t);
  }
};

bool IsToolDialog(const QObject& object) {
  // The tool's own dialog classes live in namespace kiv; Qt's boxes keep their own.
  return qobject_cast<const QDialog*>(&object) != nullptr &&
         QByteArray(object.metaObject()->className()).startsWith("kiv::");
}

QAccessibleInterface* Factory(const QString& key, QObject* object) {
  if (key == QLatin1String("QDialog") && IsToolDialog(*object))
    return new DialogAccessible(static_cast<QWidget*>(object));
  if (key == QLatin1String("QLabel")) {
    auto* field = static_cast<QLabel*>(object);
    if (QLabel* label = LabelOf(*field)) return new LabelledFieldAccessible(field, label);
  }
  if (key == QLatin1String("QGroupBox"))
    return new GroupAccessible(static_cast<QGroupBox*>(object));
  return nullptr;
}

}  // namespace

void InstallAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(Factory);
    return true;
  }();
  static_cast<void>(installed);
}

}  // namespace kiv
