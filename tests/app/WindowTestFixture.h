/*
 * Gives window tests a temporary folder tree and a teardown that resets application-wide state, so
 * windows, services and settings from one test don't reach the next. A test derives from the
 * fixture, opens windows through its helper, which lets pending work finish first, and compares
 * pane folders as raw path bytes. The module pane stores what it is told in public fields, so a
 * test can read back what its host did.
 */
#pragma once

// The browser-window tests' fixture: scratch folders A to D, windows closed
// and the window state forgotten after each test; and a stand-in module pane.
#include "App/CommandRouter.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/EdgeDrop.h"
#include "Browser/Window/TabHost.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/HeaderView.h"
#include "Design/Stage.h"
#include "Inspector/InspectorView.h"
#include "PaneStandIns.h"
#include "Support/Preferences.h"
#include "Support/SpringLoader.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QAbstractItemView>
#include <QAction>
#include <QMainWindow>
#include <QScreen>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPointer>
#include <QScopeGuard>
#include <QTabWidget>
#include <QWindow>
#include <gtest/gtest.h>


namespace kestrove::test {

class TestModule : public ModulePaneController {
public:
    explicit TestModule(ModuleKind kind) : m_kind(kind) { setFocusPolicy(Qt::StrongFocus); }
    ModuleKind kind() const override { return m_kind; }
    // A count rather than a flag, so a test can tell one close notice from two.
    void paneWillClose() override { ++closed; }
    void focusContent() override { setFocus(); }
    void showSource(FolderViewController* pane) override { source = pane; }
    void setCardActive(bool active) override { cardActive = active; }

    int closed = 0;
    FolderViewController* source = nullptr;
    bool cardActive = false;

private:
    ModuleKind m_kind;
};

class WindowTest : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        // Parents stand before their children, so A exists by the time A/Photos is made. A and B
        // both hold a Photos folder, which gives tests two folders of the same name.
        for (const char* name : {"A", "B", "C", "D", "A/Photos", "B/Photos", "C/Other"})
            dir.makeFolder(name);
        dir.writeFile("file.txt", "x");
    }
    void TearDown() override {
        // The flag stays set through the closing and the settling, so work that the closes leave
        // queued still runs under it.
        WindowState::frozen = true;
        // Walks its own copy of the list, because closing a window may take it out of the list
        // while the loop runs.
        for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
            c->close();
        settle();
        WindowState::frozen = false;
        test::standInModules(nullptr);
        PaneServices& services = PaneServices::application();
        // The services object outlives the test, so a pointer left here would still be set for the
        // next one. They are cleared after the windows have closed and settled, while panes may
        // still be using them.
        services.startPage = services.library = nullptr;
        services.coverings = nullptr;
        services.querySearches = nullptr;
        services.scenes = nullptr;
        UserDefaults::standard().remove(WindowState::key);
        UserDefaults::standard().remove(QStringLiteral("OpenOnStart"));
    }
    QUrl folder(const char* name) const { return dir.url(name, true); }
    QByteArray path(FolderViewController* pane) const { return FileUrl::path(pane->folder()); }
    // The test doesn't have to close the returned window, as teardown closes every window still
    // listed.
    BrowserWindowController* openWindow(const char* name = "A") {
        BrowserWindowController* w = BrowserWindowController::open(folder(name));
        settle();
        return w;
    }
};

} // namespace kestrove::test
