// The dialog forms and the "Port Select" dialog, in the real event loop with fake machines.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <vector>

#include "app/app_texts.h"
#include "app/control_ids.h"
#include "app/focus_frame.h"
#include "app/qt/about_box.h"
#include "app/qt/port_select_dialog.h"
#include "tests/app/support/fake_machine_ports.h"
#include "tests/app/support/fake_window.h"
#include "tests/app/support/window_probe.h"

namespace kiv {
namespace {

using test::FindControl;

// Returns at once without a choice, so SelectDevice() leaves the two machines on the found list
// and the current port at -2. The rig can then put its own dialog over that state.
class NoDialog final : public PortSelectRunner {
 public:
  void RunPortSelect() override {}
};

// Two machines probed, the dialog built over them but not run modally.
struct PortSelectRig {
  PortSelectRig()
      : ports({test::MachineWith(test::TextBytes("ID-A"), test::TextBytes("Name A"), 3),
               test::MachineWith(test::TextBytes("ID-B"), test::TextBytes("Name B"), 12)}) {
    // The probe has to come before the dialog, which shows the machines found by it. show()
    // returns at once, unlike exec(), so the test can click and look in between; the wait makes
    // sure the window is up before clicks are aimed at row positions.
    connection.SelectDevice(false);
    dialog = std::make_unique<PortSelectDialog>(connection);
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  }
  QTableWidget& List() { return *dialog->List(); }
  // The rectangle is in the coordinates of the list's viewport, so clicks on it must be sent to
  // viewport() and not to the list itself.
  QRect RowRect(int row) { return List().visualRect(List().model()->index(row, 1)); }

  // The order of the members matters: each is built from those above it. The dialog is last, so it
  // is destroyed first, while the connection it refers to still exists.
  test::FakeMachinePorts ports;
  Link link{ports};
  test::FakeOwnerlessBoxes boxes;
  NoDialog runner;
  DeviceConnection connection{ports, link, boxes, runner};
  std::unique_ptr<PortSelectDialog> dialog;
};

TEST(PortSelectDialogTest, TheListShowsOneRowPerMachine) {
  PortSelectRig r;
  EXPECT_EQ(r.dialog->windowTitle(), "Port Select");
  EXPECT_EQ(r.connection.CurrentPort(), -2);
  QTableWidget& list = r.List();
  ASSERT_EQ(list.columnCount(), 3);
  const char* titles[] = {"Port", "Dev ID", "Dev Name"};
  const int widths[] = {62, 200, 200};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(list.horizontalHeaderItem(c)->text(), titles[c]);
    EXPECT_EQ(list.columnWidth(c), widths[c]);
  }
  EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_TRUE(list.showGrid());
  EXPECT_EQ(list.editTriggers(), QAbstractItemView::NoEditTriggers);
  ASSERT_EQ(list.rowCount(), 2);
  const char* cells[2][3] = {{"USB003", "ID-A", "Name A"}, {"USB012", "ID-B", "Name B"}};
  for (int row = 0; row < 2; ++row)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(list.item(row, c)->text(), cells[row][c]) << row << c;
  // Tab order of the template: Cancel, Select, the list; the focus starts on Cancel.
  QWidget* cancel = FindControl(*r.dialog, IdCancel);
  QWidget* select = FindControl(*r.dialog, PortSelectButton);
  // These are direct neighbours in the focus chain, which also holds widgets that take no focus.
  // Any widget created between them breaks this check, even a plain label.
  EXPECT_EQ(cancel->nextInFocusChain(), select);
  EXPECT_EQ(select->nextInFocusChain(), &list);
  EXPECT_EQ(QApplication::focusWidget(), cancel);
}

TEST(PortSelectDialogTest, SelectWithNoRowSaysSoAndStaysOpen) {
  PortSelectRig r;
  // A click below the rows takes the mark away.
  QTest::mouseClick(r.List().viewport(), Qt::LeftButton, {},
                    QPoint(20, r.List().viewport()->height() - 3));
  test::Click(*r.dialog, PortSelectButton);
  ASSERT_EQ(r.boxes.boxes.size(), 1u);
  EXPECT_EQ(r.boxes.boxes[0].text, NoDeviceSelectedText);
  EXPECT_EQ(r.boxes.boxes[0].caption, "(default)");
  EXPECT_TRUE(r.dialog->isVisible());
  EXPECT_EQ(r.connection.CurrentPort(), -2);

  QTest::mouseClick(r.List().viewport(), Qt::LeftButton, {}, r.RowRect(0).center());
  test::Click(*r.dialog, PortSelectButton);
  EXPECT_FALSE(r.dialog->isVisible());
  EXPECT_EQ(r.dialog->result(), QDialog::Accepted);
  EXPECT_EQ(r.connection.CurrentPort(), r.connection.FoundList()[0]);
}

// From the keyboard alone: the first row is marked at open and is the list's current row;
// Enter is the focused button (Cancel at open), or in the list the marked row; Down moves one
// row, the mark with it.
TEST(PortSelectDialogTest, TheKeysWorkFromTheFirstRow) {
  struct Case {
    const char* keys;  // Tab, Down, Enter, Escape
    int chosenRow;     // -1: closed without a choice
  } cases[] = {
      {"Enter", -1},
      {"Escape", -1},
      {"Tab Enter", 0},
      {"Tab Tab Enter", 0},
      {"Tab Tab Down Enter", 1},
      {"Tab Tab Down Down Enter", 1},
      {"Tab Tab Down Escape", -1},
  };
  for (const Case& c : cases) {
    PortSelectRig r;
    EXPECT_EQ(r.dialog->SelectionMark(), 0) << c.keys;
    EXPECT_EQ(r.List().currentIndex().row(), 0) << c.keys;
    for (const QString& key : QString(c.keys).split(' ')) {
      const Qt::Key code = key == "Tab"     ? Qt::Key_Tab
                           : key == "Down"  ? Qt::Key_Down
                           : key == "Enter" ? Qt::Key_Return
                                            : Qt::Key_Escape;
      QTest::keyClick(QApplication::focusWidget(), code);
      if (key == "Down") {
        EXPECT_EQ(r.List().currentIndex().row(), r.dialog->SelectionMark()) << c.keys;
      }
    }
    EXPECT_FALSE(r.dialog->isVisible()) << c.keys;
    EXPECT_TRUE(r.boxes.boxes.empty()) << c.keys;
    if (c.chosenRow < 0) {
      EXPECT_EQ(r.dialog->result(), QDialog::Rejected) << c.keys;
      EXPECT_EQ(r.connection.CurrentPort(), -2) << c.keys;
    } else {
      EXPECT_EQ(r.dialog->result(), QDialog::Accepted) << c.keys;
      EXPECT_EQ(r.connection.CurrentPort(), r.connection.FoundList()[c.chosenRow]) << c.keys;
    }
  }
}

// The focused row's mark stands out from the row it frames and from the rows beside it by at
// least 3:1 (WCAG 2's non-text contrast), marked or not.
TEST(PortSelectDialogTest, TheFocusedRowIsFramedVisibly) {
  PortSelectRig r;
  r.List().setFocus();
  for (const bool marked : {true, false}) {
    if (!marked) r.List().selectionModel()->clearSelection();
    const QImage image = r.List().viewport()->grab().toImage();
    // Along a line through the first row's second cell, right of its text: the frame's top
    // edge, the row inside it, the frame's bottom edge and the next row across the grid line.
    const QRect cell = r.RowRect(0);
    const int x = cell.right() - 4;
    const QColor frame = image.pixelColor(x, cell.top());
    const QColor inside = image.pixelColor(x, cell.top() + FocusFrameWidth + 1);
    const QColor next = image.pixelColor(x, cell.bottom() + 3);
    EXPECT_GE(Contrast(frame, inside), 3.0)
        << (marked ? "marked" : "unmarked") << ": frame " << frame.name().toStdString() << " on "
        << inside.name().toStdString();
    EXPECT_GE(Contrast(image.pixelColor(x, cell.bottom()), next), 3.0)
        << (marked ? "marked" : "unmarked") << " frame beside the next row";
  }
}

TEST(PortSelectDialogTest, DoubleClickOnTheSecondRowChoosesIt) {
  PortSelectRig r;
  // As the window system delivers it: a click, then the second press as the double-click.
  QTest::mouseClick(r.List().viewport(), Qt::LeftButton, {}, r.RowRect(1).center());
  QTest::mouseDClick(r.List().viewport(), Qt::LeftButton, {}, r.RowRect(1).center());
  // The row is looked up in the found list; the current port is set to the port index, not to the
  // row.
  EXPECT_EQ(r.connection.CurrentPort(), r.connection.FoundList()[1]);
  EXPECT_FALSE(r.dialog->isVisible());
  EXPECT_TRUE(r.boxes.boxes.empty());
}

TEST(PortSelectDialogTest, DoubleClickBelowTheRowsAsksForOne) {
  PortSelectRig r;
  // Three pixels above the viewport's lower edge, well below the two rows, so the point hits no
  // item.
  const QPoint below(20, r.List().viewport()->height() - 3);
  QTest::mouseClick(r.List().viewport(), Qt::LeftButton, {}, below);
  QTest::mouseDClick(r.List().viewport(), Qt::LeftButton, {}, below);
  // One box for both actions: the single click says nothing, and the double-click behaves like
  // "Select" with no row marked.
  ASSERT_EQ(r.boxes.boxes.size(), 1u);
  EXPECT_EQ(r.boxes.boxes[0].text, NoDeviceSelectedText);
  EXPECT_TRUE(r.dialog->isVisible());
}

TEST(PortSelectDialogTest, CancelLeavesNoChoice) {
  PortSelectRig r;
  // A row is marked first, to show that marking alone chooses nothing: after Cancel the port is
  // still -2.
  QTest::mouseClick(r.List().viewport(), Qt::LeftButton, {}, r.RowRect(1).center());
  test::Click(*r.dialog, IdCancel);
  EXPECT_EQ(r.dialog->result(), QDialog::Rejected);
  EXPECT_EQ(r.connection.CurrentPort(), -2);
}

TEST(PortSelectDialogTest, SetListCellInsertsForColumnZeroOnly) {
  // A bare table with three columns and no rows; the helper needs no dialog around it.
  QTableWidget list(0, 3);
  SetListCell(&list, 0, 0, "USB001");
  SetListCell(&list, 0, 1, "first");
  // Writing column 0 inserts a row at that index and pushes USB001 with its "first" down to row 1.
  // The "name" that follows therefore lands beside USB000. Other columns never add a row, so the
  // write to row 5 is dropped and two rows remain. A caller must write column 0 of a row before
  // its other cells.
  SetListCell(&list, 0, 0, "USB000");  // a new row before it
  SetListCell(&list, 0, 2, "name");
  SetListCell(&list, 5, 1, "no such row");
  ASSERT_EQ(list.rowCount(), 2);
  EXPECT_EQ(list.item(0, 0)->text(), "USB000");
  EXPECT_EQ(list.item(0, 2)->text(), "name");
  // The inserted row starts without items, so its unwritten cell is null and not an item with
  // empty text.
  EXPECT_EQ(list.item(0, 1), nullptr);
  EXPECT_EQ(list.item(1, 0)->text(), "USB001");
  EXPECT_EQ(list.item(1, 1)->text(), "first");
}

TEST(AboutBoxTest, Template100) {
  AboutBox about;
  EXPECT_EQ(about.windowTitle(), "About kivRtcUtil");
  // The cast gives null both for a missing control and for one that is not a push button, so the
  // check below covers both.
  auto* ok = qobject_cast<QPushButton*>(FindControl(about, IdOk));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_TRUE(ok->isDefault());
  const auto* version = about.findChild<QLabel*>(QStringLiteral("aboutVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text(), "kivRtcUtil Version 1.0");
  const auto* icon = about.findChild<QLabel*>(QStringLiteral("aboutIcon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->pixmap().size(), QSize(32, 32));
  about.show();
  // click() runs the handler before it returns, so the result can be read right away. A dialog's
  // result starts as Rejected, so Accepted can only come from the button.
  ok->click();
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace kiv
