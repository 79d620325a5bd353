#include "AlertAnswers.h"
#include "App/CommandRouter.h"
#include "Browser/PaneCommands/PaneVaultCommands.h"
#include "FileCore/Remote/RemoteServer.h"
#include "FileOps/Vault/Vault.h"
#include "Menus/ContextMenu.h"
#include "PaneCommandsTestSupport.h"
#include "Support/Preferences.h"
#include "UndoSteps.h"
#include "WindowThreadLookups.h"
#include "platform/MountTable.h"
#include "platform/WorkPools.h"

#include <QLineEdit>
#include <functional>

using namespace kestrove;
using namespace kestrove::test;

namespace {

class PaneVaultCommandsTest : public PaneFileCommandsTest {
protected:
    // What is typed into the next alerts' password fields, in turn.
    QStringList typed;
    QByteArray savedRuntime;

    void SetUp() override {
        if (!Vault::isAvailable()) GTEST_SKIP() << "gocryptfs or FUSE (/dev/fuse, fusermount) is missing";
        PaneFileCommandsTest::SetUp();
        savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        dir.makeFolder("runtime");
        qputenv("XDG_RUNTIME_DIR", dir.path("runtime"));
        test::answerAlerts([this](PaneAlert& alert) {
            Shown shown{alert.messageText, alert.informativeText, {}};
            for (ModalButton* button : alert.buttons())
                shown.buttons.append(button->text());
            alerts.append(shown);
            if (QWidget* accessory = alert.accessoryView.data()) {
                QList<QLineEdit*> fields = accessory->findChildren<QLineEdit*>();
                if (auto* self = qobject_cast<QLineEdit*>(accessory)) fields.prepend(self);
                for (QLineEdit* field : fields)
                    field->setText(typed.isEmpty() ? QString() : typed.first());
                if (!typed.isEmpty()) typed.removeFirst();
            }
            return answer;
        });
    }
    void TearDown() override {
        if (!Vault::isAvailable()) return;
        for (const Vault::Opened& open : Vault::opened())
            Vault::lock(open.mountPoint);
        if (savedRuntime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", savedRuntime);
        PaneFileCommandsTest::TearDown();
    }

    // The pane shown with the keyboard focus, so the router finds it.
    std::unique_ptr<FolderViewController> focusedPane(const QByteArray& folder) {
        auto pane = paneAt(folder);
        pane->show();
        pane->activateWindow();
        pane->setFocus();
        EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() != nullptr; }));
        return pane;
    }
    QString shownMessages() const {
        QStringList list;
        for (const Shown& shown : alerts)
            list.append(shown.message + QStringLiteral(" / ") + shown.informative);
        return list.join(u'\n');
    }
    // Picks the context menu's item for the selection.
    void chooseFromMenu(FolderViewController& pane, const QString& title) {
        // The pane's window is the active one again (a progress panel may
        // have come in front), as when the user right-clicks in it.
        pane.activateWindow();
        pane.setFocus();
        EXPECT_TRUE(waitFor([&] {
            return QApplication::focusWidget() == &pane || pane.isAncestorOf(QApplication::focusWidget());
        }));
        std::unique_ptr<QMenu> menu(ContextMenu::build(pane.selectedItems(), &pane));
        // The item may sit in a submenu (the vault commands are under Tools).
        std::function<QAction*(QMenu*)> findIn = [&](QMenu* in) -> QAction* {
            for (QAction* action : in->actions()) {
                if (action->text().replace(QStringLiteral("&&"), QStringLiteral("&")) == title) return action;
                if (action->menu())
                    if (QAction* inside = findIn(action->menu())) return inside;
            }
            return nullptr;
        };
        QAction* found = findIn(menu.get());
        ASSERT_TRUE(found) << title.toStdString();
        found->trigger();
    }
    // The pane on "docs", where "Taxes" was made into "Taxes.vault" from the
    // context menu with `password` and kept beside it.
    std::unique_ptr<FolderViewController> paneWithVault(const QString& password) {
        dir.writeFile("docs/Taxes/return.txt", "figures");
        auto pane = focusedPane("docs");
        choose(*pane, "docs", {"Taxes"});
        EXPECT_TRUE(waitFor([&] { return pane->validate(QStringLiteral("encryptFolder:"), nullptr); }));
        typed = {password};
        const OperationRecordPtr before = lastRecord();
        chooseFromMenu(*pane, L("Encrypt Folder…"));
        nextRecord(before);
        EXPECT_TRUE(waitFor([&] { return names("docs") == QList<QByteArray>({"Taxes", "Taxes.vault"}); }));
        return pane;
    }
};

} // namespace

// Encrypt from the context menu: the vault appears beside the folder, which
// stays when the user keeps it; undo takes the vault away; Unlock asks the
// password and shows the vault's files in the pane; Lock takes the pane back
// out and closes it.
TEST_F(PaneVaultCommandsTest, EncryptUnlockAndLockThroughTheMenus) {
    dir.writeFile("docs/Taxes/return.txt", "figures");
    auto pane = focusedPane("docs");
    choose(*pane, "docs", {"Taxes"});
    ASSERT_TRUE(waitFor([&] { return pane->validate(QStringLiteral("encryptFolder:"), nullptr); }));
    EXPECT_TRUE(
        CommandRouter::shared().target(QStringLiteral("encryptFolder:"), QApplication::focusWidget()));

    typed = {QStringLiteral("p\u00e4ss word")};
    const OperationRecordPtr before = lastRecord();
    chooseFromMenu(*pane, L("Encrypt Folder…"));
    const OperationRecordPtr record = nextRecord(before);
    ASSERT_TRUE(record);
    ASSERT_FALSE(alerts.isEmpty());
    EXPECT_EQ(alerts.first().message, L("Make an encrypted copy of %1", QStringLiteral("\u201CTaxes\u201D")));
    // The question about the folder, answered with its first button.
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 2; }));
    EXPECT_EQ(alerts[1].buttons,
              QStringList({QStringLiteral("Keep the Folder"), QStringLiteral("Move Folder to Trash")}));
    runFor(100);
    EXPECT_EQ(names("docs"), QList<QByteArray>({"Taxes", "Taxes.vault"}));
    EXPECT_TRUE(Vault::opened().isEmpty());

    // Unlock with the password: the pane shows the vault's files.
    choose(*pane, "docs", {"Taxes.vault"});
    typed = {QStringLiteral("p\u00e4ss word")};
    EXPECT_TRUE(pane->validate(QStringLiteral("unlockVault:"), nullptr));
    chooseFromMenu(*pane, L("Unlock Vault…"));
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(pane->folder()).startsWith(Vault::mountRoot() + '/'); }))
        << shownMessages().toStdString();
    const QByteArray point = FileUrl::path(pane->folder());
    itemNamed(*pane, QStringLiteral("return.txt"));
    EXPECT_TRUE(PaneVaultCommands::isInsideOpenVault(pane->folder()));

    // Lock: the pane goes back beside the store and the vault is closed.
    pane->activateWindow();
    pane->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() != nullptr; }));
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("lockVault:")));
    EXPECT_TRUE(waitFor([&] { return Vault::opened().isEmpty(); }));
    EXPECT_TRUE(waitFor([&] { return FileUrl::path(pane->folder()).startsWith(dir.path("docs")); }));
    EXPECT_FALSE(MountTable::isMountPoint(point));

    // Undo takes the vault away; the folder was never touched.
    test::undoRecord(OperationCenter::shared(), record);
    EXPECT_TRUE(waitFor([&] { return names("docs") == QList<QByteArray>{"Taxes"}; }));
    EXPECT_EQ(readFile(dir.path("docs/Taxes/return.txt")), "figures");
}

// A vault's store is read (is it one, its key, a saved password) on the
// pool of the store's volume: on the system pool, a store on a mount that
// stops answering would hold back program starts and bus calls.
TEST_F(PaneVaultCommandsTest, TheStoreIsReadOnThePoolOfItsVolume) {
    auto pane = paneWithVault(QStringLiteral("secret"));
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(waitFor([] { return WorkPools::waitForDone(0); }));

    const QByteArray store = dir.path("docs/Taxes.vault");
    const LookupPools lookups(store);
    // What the context menu asks of the store: whether a password is saved.
    PaneVaultCommands::hasSavedPassword(FileUrl::fromPath(store, true));
    choose(*pane, "docs", {"Taxes.vault"});
    typed = {QStringLiteral("secret")};
    chooseFromMenu(*pane, L("Unlock Vault…"));
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(pane->folder()).startsWith(Vault::mountRoot() + '/'); }))
        << shownMessages().toStdString();
    EXPECT_EQ(lookups.of(store), QSet<QString>{LookupPools::volumePool(store)});
}

// Once the vault is made the user is asked about the plain folder, told that
// in the Trash it can still be read; only "Move Folder to Trash" moves it
// there, as a change of its own.
TEST_F(PaneVaultCommandsTest, TheFolderGoesToTheTrashOnlyWhenTheUserSaysSo) {
    dir.writeFile("docs/Taxes/return.txt", "figures");
    auto pane = focusedPane("docs");
    choose(*pane, "docs", {"Taxes"});
    ASSERT_TRUE(waitFor([&] { return pane->validate(QStringLiteral("encryptFolder:"), nullptr); }));
    test::AlertAnswer typing = test::answerAlerts({});
    test::answerAlerts([this, typing](PaneAlert& alert) {
        const int code = typing(alert);
        return alerts.size() >= 2 ? int(PaneAlert::firstButton + 1) : code;
    });
    typed = {QStringLiteral("pw")};
    const qsizetype before = OperationCenter::shared().history().size();
    chooseFromMenu(*pane, L("Encrypt Folder…"));
    ASSERT_TRUE(waitFor([&] { return names("docs") == QList<QByteArray>{"Taxes.vault"}; }))
        << shownMessages().toStdString();
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[1].message, L("%1 is ready.", QStringLiteral("\u201CTaxes.vault\u201D")));
    EXPECT_TRUE(alerts[1].informative.contains(L("In the Trash it can still be opened and read")))
        << alerts[1].informative.toStdString();
    // The trashing is a record of its own, after the vault's.
    ASSERT_TRUE(waitFor([&] { return OperationCenter::shared().history().size() == before + 2; }));
    const OperationRecordPtr trashed = lastRecord();
    ASSERT_FALSE(trashed->steps().isEmpty());
    EXPECT_EQ(trashed->steps().first().type, OperationRecord::Step::Case::trashed);
    test::undoRecord(OperationCenter::shared(), trashed);
    EXPECT_TRUE(waitFor([&] { return names("docs") == QList<QByteArray>({"Taxes", "Taxes.vault"}); }));
    test::answerAlerts(typing);
}

// A wrong password says so and asks again; different passwords when making
// one change nothing.
TEST_F(PaneVaultCommandsTest, WrongAndMismatchedPasswords) {
    dir.writeFile("docs/Taxes/return.txt", "figures");
    auto pane = focusedPane("docs");
    choose(*pane, "docs", {"Taxes"});
    ASSERT_TRUE(waitFor([&] { return pane->validate(QStringLiteral("encryptFolder:"), nullptr); }));

    // The two fields get different texts.
    test::AlertAnswer plain = test::answerAlerts([this](PaneAlert& alert) {
        alerts.append({alert.messageText, alert.informativeText, {}});
        const QList<QLineEdit*> fields =
            alert.accessoryView ? alert.accessoryView->findChildren<QLineEdit*>() : QList<QLineEdit*>{};
        for (int i = 0; i < fields.size(); ++i)
            fields[i]->setText(QStringLiteral("one%1").arg(i));
        return int(PaneAlert::firstButton);
    });
    chooseFromMenu(*pane, L("Encrypt Folder…"));
    ASSERT_TRUE(waitFor([&] { return alerts.size() >= 2; }));
    EXPECT_EQ(alerts.last().message, L("The passwords don't match."));
    runFor(100);
    EXPECT_EQ(names("docs"), QList<QByteArray>{"Taxes"});
    test::answerAlerts(plain);

    alerts.clear();
    typed = {QStringLiteral("right")};
    const OperationRecordPtr before = lastRecord();
    chooseFromMenu(*pane, L("Encrypt Folder…"));
    nextRecord(before);
    ASSERT_TRUE(waitFor([&] { return names("docs") == QList<QByteArray>({"Taxes", "Taxes.vault"}); }));

    // Wrong, then Cancel on the second question.
    choose(*pane, "docs", {"Taxes.vault"});
    alerts.clear();
    typed = {QStringLiteral("wrong")};
    answer = PaneAlert::firstButton;
    test::AlertAnswer typing = test::answerAlerts({});
    test::answerAlerts([this, typing](PaneAlert& alert) {
        const int code = typing(alert);
        return alerts.size() >= 2 ? int(PaneAlert::firstButton + 1) : code;
    });
    chooseFromMenu(*pane, L("Unlock Vault…"));
    ASSERT_TRUE(waitFor([&] { return alerts.size() >= 2; })) << shownMessages().toStdString();
    EXPECT_EQ(alerts[0].message, L("Unlock %1", QStringLiteral("\u201CTaxes.vault\u201D")));
    EXPECT_EQ(alerts[1].message,
              L("That password doesn't open %1.", QStringLiteral("\u201CTaxes.vault\u201D")));
    runFor(100);
    EXPECT_TRUE(Vault::opened().isEmpty());
    test::answerAlerts(typing);
}

// A password remembered at unlocking is offered to be forgotten on the
// vault's context menu; once forgotten, the keyring no longer holds it and
// the next unlocking asks for it again.
TEST_F(PaneVaultCommandsTest, ASavedPasswordIsForgottenFromTheContextMenu) {
    if (!RemoteKeychain::isAvailable()) GTEST_SKIP() << "no Secret Service on this session bus";
    const QString forget = L("Forget Saved Password for This Vault");
    auto pane = paneWithVault(QStringLiteral("secret"));
    ASSERT_FALSE(HasFailure());
    const QUrl store = FileUrl::fromPath(dir.path("docs/Taxes.vault"), true);
    const std::optional<QUuid> key = Vault::keyOf(store);
    ASSERT_TRUE(key);
    const RemoteKeychain keychain{QString::fromLatin1(PaneVaultCommands::keyringService)};
    keychain.deleteItem(*key);

    // Unlocked with the box ticked: the password is kept, and the menu offers to forget it.
    choose(*pane, "docs", {"Taxes.vault"});
    alerts.clear();
    typed = {QStringLiteral("secret")};
    test::AlertAnswer typing = test::answerAlerts({});
    test::answerAlerts([typing](PaneAlert& alert) {
        if (alert.showsSuppressionButton) alert.suppressionButton()->setChecked(true);
        return typing(alert);
    });
    chooseFromMenu(*pane, L("Unlock Vault…"));
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(pane->folder()).startsWith(Vault::mountRoot() + '/'); }))
        << shownMessages().toStdString();
    ASSERT_TRUE(waitFor([&] { return keychain.get(*key) == QStringLiteral("secret"); }));
    pane->goTo(FileUrl::fromPath(dir.path("docs"), true));
    ASSERT_TRUE(
        waitFor([&] { return pane->isListed() && FileUrl::path(pane->folder()) == dir.path("docs"); }));
    for (const Vault::Opened& open : Vault::opened())
        Vault::lock(open.mountPoint);
    choose(*pane, "docs", {"Taxes.vault"});
    ASSERT_TRUE(waitFor([&] { return pane->validate(QStringLiteral("forgetImagePassword:"), nullptr); }));
    chooseFromMenu(*pane, forget);
    EXPECT_TRUE(waitFor([&] { return !keychain.get(*key).has_value(); }));
    EXPECT_FALSE(pane->validate(QStringLiteral("forgetImagePassword:"), nullptr));
    std::unique_ptr<QMenu> menu(ContextMenu::build(pane->selectedItems(), pane.get()));
    std::function<void(QMenu*)> lacksForget = [&](QMenu* in) {
        for (QAction* action : in->actions()) {
            EXPECT_NE(action->text(), forget);
            if (action->menu()) lacksForget(action->menu());
        }
    };
    lacksForget(menu.get());

    // The next unlocking asks for the password again.
    alerts.clear();
    typed = {QStringLiteral("secret")};
    chooseFromMenu(*pane, L("Unlock Vault…"));
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(pane->folder()).startsWith(Vault::mountRoot() + '/'); }));
    ASSERT_FALSE(alerts.isEmpty());
    EXPECT_EQ(alerts.first().message, L("Unlock %1", QStringLiteral("\u201CTaxes.vault\u201D")));
    test::answerAlerts(typing);
}
