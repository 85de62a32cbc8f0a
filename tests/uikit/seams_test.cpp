/*
 * Checks the message-box, file-dialog and dialog-runner seams in their scripted and Qt forms. The
 * scripted forms answer from queues and record each request. A zero-delay timer queued before a
 * real Qt box or picker is opened fires inside its modal event loop and drives the active modal
 * widget as a user would. It also checks how Win32 MB_* type words map to buttons and defaults,
 * and how Windows filter strings become Qt filters.
 */
#include "uikit/qt_seams.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "uikit/seams/scripted_seams.h"

using namespace uikit;

// MB_DEFBUTTONn picks the nth button as the default.
TEST(MessageBoxSeamTest, TypeWordGivesButtonsAndDefault) {
  struct Case {
    uint32_t type;
    int count;
    int defaultId;
  } cases[] = {
      {MB_OK | MB_ICONWARNING, 1, IDOK},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, 2, IDNO},
      {MB_YESNO | MB_ICONQUESTION, 2, IDYES},
      {MB_OKCANCEL | MB_ICONWARNING, 2, IDOK},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, 3, IDCANCEL},
      {MB_OK | MB_DEFBUTTON3, 1, IDOK},  // a default past the buttons falls back to the first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ButtonsOfType(c.type).count, c.count) << c.type;
    EXPECT_EQ(DefaultButtonOfType(c.type), c.defaultId) << c.type;
  }
}

TEST(MessageBoxSeamTest, ScriptedBoxesRecordAndAnswer) {
  ScriptedMessageBoxes boxes;
  boxes.answers.push_back(IDYES);
  // The one queued answer is returned even though the default would be IDNO.
  EXPECT_EQ(boxes.Show({nullptr, L"Delete?", L"Title", MB_YESNO | MB_DEFBUTTON2}), IDYES);
  // With the queue empty, the box's default button, here the second (IDNO), is returned and the
  // call is counted as unscripted.
  EXPECT_EQ(boxes.Show({nullptr, L"Again?", L"Title", MB_YESNO | MB_DEFBUTTON2}), IDNO);
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].text, L"Again?");
  EXPECT_EQ(boxes.unscripted, 1);
}

// The Qt form shows a real box: its text, caption, icon, buttons and
// default, answered by a click on the button a person would press.
TEST(MessageBoxSeamTest, QtBoxShowsTheRequestAndReturnsTheButtonPressed) {
  QtMessageBoxes boxes;
  bool seen = false;
  // The timer fires once Show has entered the box's modal loop, so activeModalWidget is that box.
  // An ASSERT failure inside the lambda only leaves the lambda, which is why seen is checked
  // afterwards.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen = true;
    EXPECT_EQ(box->text(), QStringLiteral("Some changes\nExit?"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Caption"));
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    EXPECT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    box->button(QMessageBox::Yes)->click();
  });
  // The CRLF in the request's text shows up as '\n' in the box.
  int answer = boxes.Show({nullptr, L"Some changes\r\nExit?", L"Caption", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2});
  EXPECT_TRUE(seen);
  EXPECT_EQ(answer, IDYES);
}

TEST(FileDialogSeamTest, WindowsFiltersBecomeQtFilters) {
  // Windows filters alternate description and pattern, separated by '|' and ended by "||". A
  // description that already holds its pattern in parentheses keeps it as it is.
  EXPECT_EQ(QtFileFilter(L"Profiles (*.prx)|*.prx|All files (*.*)|*.*||"),
            QStringLiteral("Profiles (*.prx);;All files (*.*)"));
  // A description without parentheses gets its patterns appended, with ';' turned into spaces.
  EXPECT_EQ(QtFileFilter(L"Groups|*.grx;*.txt||"), QStringLiteral("Groups (*.grx *.txt)"));
  EXPECT_EQ(QtFileFilter(L""), QString());
}

TEST(DialogRunnerTest, UnscriptedDialogIsRejectedAndCounted) {
  QDialog dialog;
  dialog.setObjectName(QStringLiteral("CAddExtDlg"));
  ScriptedDialogRunner runner;
  // With no script queued the run is rejected at once, counted, and recorded under the dialog's
  // object name, and the dialog is never left showing.
  EXPECT_EQ(runner.Run(dialog), QDialog::Rejected);
  EXPECT_EQ(runner.unscripted, 1);
  ASSERT_EQ(runner.ran.size(), 1u);
  EXPECT_EQ(runner.ran[0], QStringLiteral("CAddExtDlg"));
  EXPECT_FALSE(dialog.isVisible());
}

// The Qt picker is set up from the request and gives the chosen path, the
// default suffix added to a name typed without one.
TEST(FileDialogSeamTest, QtSavePickerAddsTheDefaultSuffix) {
  QtFileDialogs pickers;
  QString folder = QDir::tempPath();
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    seen = true;
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Export rules"));
    EXPECT_EQ(dialog->nameFilters(), QStringList({QStringLiteral("Profiles (*.prx)"), QStringLiteral("All files (*.*)")}));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->selectFile(QStringLiteral("north"));
    // accept is called by name through the meta-object system, as if the user had confirmed the
    // typed name "north".
    QMetaObject::invokeMethod(dialog, "accept");
  });
  FileRequest request;
  request.title = L"Export rules";
  request.filter = L"Profiles (*.prx)|*.prx|All files (*.*)|*.*||";
  request.defaultSuffix = L"prx";
  request.folder = FromQString(folder);
  std::optional<std::wstring> chosen = pickers.SaveFile(request);
  EXPECT_TRUE(seen);
  ASSERT_TRUE(chosen.has_value());
  // The chosen path is the request's folder plus "north" with the default suffix "prx" added.
  EXPECT_EQ(ToQString(*chosen), QDir(folder).filePath(QStringLiteral("north.prx")));
}
