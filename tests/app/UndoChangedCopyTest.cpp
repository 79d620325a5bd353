// Edit › Undo from the keyboard in a browser window, after the user edited
// what a copy made: the undo asks about the edited file and leaves it.
#include "AlertAnswers.h"
#include "App/AppCommands.h"
#include "App/CommandRouter.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "Operations/OperationCenter.h"
#include "Support/KeyboardProfile.h"
#include "common/TestSupport.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Copies two files, changes one of the copies, presses Ctrl+Z in a window and checks the question,
// its buttons and what is left on disk. The alert handler records each question and picks the
// first button, so the undo runs through without a person. The copy must be finished before the
// file is edited, and the edit made before the undo, or there would be no change to ask about.
// Router, alert handler and settings are shared by the whole process, so the end of the test puts
// them back.
TEST(UndoChangedCopy, CtrlZAsksAboutTheEditedCopyAndLeavesIt) {
    TempDir dir;
    dir.writeFile("Inbox/report.txt", "draft");
    dir.writeFile("Inbox/notes.txt", "notes");
    dir.makeFolder("Archive");
    KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
    CommandRouter& router = CommandRouter::shared();
    router.setApplicationResponder(&AppCommands::shared());
    // The active window is looked up at each call, since none is open yet when the chain is set.
    router.setWindowChain([] {
        BrowserWindowController* active = BrowserWindowController::active();
        return active ? active->supplementalTargets() : QList<CommandResponder*>();
    });
    QStringList asked;
    QList<QStringList> buttons;
    test::answerAlerts([&](PaneAlert& alert) {
        asked.append(alert.messageText);
        QStringList titles;
        for (ModalButton* button : alert.buttons())
            titles.append(button->text());
        buttons.append(titles);
        return PaneAlert::firstButton; // Skip Changed
    });

    // The copy, through the operation centre as a paste makes it.
    OperationCenter& center = OperationCenter::shared();
    bool finished = false;
    QObject guard;
    // guard is the connection's context: when it is destroyed the connection ends, so the shared
    // centre can't later write to finished.
    QObject::connect(&center, &OperationCenter::transferFinished, &guard, [&] { finished = true; });
    // Two files, so that the undo meets one changed copy and one untouched copy in the same step.
    center.transfer(TransferEngine::Mode::copy, {dir.url("Inbox/report.txt"), dir.url("Inbox/notes.txt")},
                    dir.url("Archive", true));
    ASSERT_TRUE(waitFor([&] { return finished; }));
    ASSERT_TRUE(center.canUndo());
    // The user edits the copy.
    dir.writeFile("Archive/report.txt", "draft with the user's changes");

    BrowserWindowController* window = BrowserWindowController::open(dir.url("Archive", true));
    window->window()->show();
    settle();
    FolderViewController* pane = window->folder();
    ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
    focus(pane);
    ASSERT_TRUE(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    settle();

    // One question for the whole undo: notes.txt was not changed and must not raise its own.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first(), QStringLiteral("\u201Creport.txt\u201D was changed after it was copied. Move it "
                                            "to the Trash anyway?"));
    // The order matters as well as the words, because the handler answers by position and its
    // first button has to be Skip Changed.
    EXPECT_EQ(buttons.first(), (QStringList{QStringLiteral("Skip Changed"), QStringLiteral("Trash All"),
                                            QStringLiteral("Cancel")}));
    // The rest is undone on a worker; the edited copy stays as the user left it.
    EXPECT_TRUE(waitFor([&] { return !center.undoRunning() && !exists(dir.path("Archive/notes.txt")); }));
    EXPECT_EQ(readFile(dir.path("Archive/report.txt")), "draft with the user's changes");

    test::answerAlerts({});
    WindowState::frozen = true;
    // Goes through a copy of the list, so a window leaving all() as it closes can't disturb the
    // loop.
    for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
        c->close();
    settle();
    WindowState::frozen = false;
    UserDefaults::standard().remove(WindowState::key);
    UserDefaults::standard().remove(QStringLiteral("KeyboardProfile"));
    router.setApplicationResponder(nullptr);
    router.setWindowChain({});
}

} // namespace
