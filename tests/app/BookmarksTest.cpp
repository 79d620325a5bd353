/*
 * Checks the folder bookmarks kept in the user defaults, and the pane's search commands: saving,
 * opening, options and focus. The bookmark tests work on the real defaults key and remove it after
 * each test. The search tests replace the search subsystem and the pane with fakes that record
 * into the fixture, where one ordered list of calls shows both what the pane was asked and in
 * which order. The fake services are installed for the whole process in SetUp() and must be
 * withdrawn in TearDown(), as must the notification observer that counts sidebar updates.
 */
#include "AlertAnswers.h"
#include "Browser/PaneMarks/Bookmarks.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Built as a directory URL, so it ends in a slash; no such folder is created on disk.
QUrl folder(int i) {
    return FileUrl::fromPath("/bookmarked/f" + QByteArray::number(i), true);
}

class BookmarksTest : public ::testing::Test {
protected:
    // The key is shared by the whole process, so a list left behind would be the next test's
    // starting point.
    void TearDown() override { UserDefaults::standard().remove(Bookmarks::key); }
};

TEST_F(BookmarksTest, AStoredValueThatIsNotAListOfPathsReadsAsEmpty) {
    // One element that isn't a string spoils the whole list: ["/a", 3] reads as empty, not as just
    // "/a".
    const QJsonValue values[] = {QJsonValue(), QJsonValue(QStringLiteral("/a")),
                                 QJsonValue(QJsonArray{"/a", 3}), QJsonValue(QJsonArray{})};
    for (const QJsonValue& value : values) {
        UserDefaults::standard().remove(Bookmarks::key);
        if (!value.isUndefined()) UserDefaults::standard().setValue(Bookmarks::key, value);
        EXPECT_TRUE(Bookmarks::all().isEmpty());
    }
    // Setting an empty list stores an empty array; it doesn't remove the key.
    Bookmarks::setAll({});
    EXPECT_TRUE(UserDefaults::standard().storedValue(Bookmarks::key).isArray());
    EXPECT_TRUE(Bookmarks::all().isEmpty());
}

TEST_F(BookmarksTest, AddingMovesAFolderToTheEndAndKeepsTheNewestNine) {
    Bookmarks::add(folder(1));
    Bookmarks::add(folder(2));
    Bookmarks::add(folder(1)); // already there: to the end, not twice
    EXPECT_EQ(Bookmarks::all(), (QList<QUrl>{folder(2), folder(1)}));
    // The same folder named without its final slash is the same bookmark.
    Bookmarks::add(FileUrl::fromPath("/bookmarked/f2"));
    EXPECT_EQ(Bookmarks::all().size(), 2);

    // The list is f1, f2 here, since the last add moved f2 to the end. Eight more make ten, one
    // over the limit, so f1 at the front drops out and f2 to f10 stay.
    for (int i = 3; i <= 10; ++i)
        Bookmarks::add(folder(i));
    const QList<QUrl> all = Bookmarks::all();
    ASSERT_EQ(all.size(), 9);
    EXPECT_EQ(all.first(), folder(2)); // folder 1 was the oldest
    EXPECT_EQ(all.last(), folder(10));
    // The stored string has no final slash, although the URL it came from had one.
    EXPECT_EQ(UserDefaults::standard().stringList(Bookmarks::key).first(), QStringLiteral("/bookmarked/f2"));

    EXPECT_EQ(Bookmarks::at(0), folder(2));
    EXPECT_EQ(Bookmarks::at(8), folder(10));
    // With nine bookmarks the valid indexes are 0 to 8; one past the end and a negative index both
    // give nothing.
    EXPECT_EQ(Bookmarks::at(9), std::nullopt);
    EXPECT_EQ(Bookmarks::at(-1), std::nullopt);
}

TEST_F(BookmarksTest, ANameThatIsNotUtf8RoundTrips) {
    // The length counts the 12 bytes of "/bookmarked/" and the four of the name. The last byte,
    // 0xe9, can't stand alone in UTF-8, so a conversion to text and back would lose it.
    const QUrl odd = FileUrl::fromPath(QByteArray("/bookmarked/caf\xe9", 16), true);
    Bookmarks::add(odd);
    ASSERT_EQ(Bookmarks::all().size(), 1);
    // Compared as bytes, since decoding to a QString could hide a changed byte.
    EXPECT_EQ(FileUrl::path(Bookmarks::all().first()), QByteArray("/bookmarked/caf\xe9", 16));
}

TEST_F(BookmarksTest, TheFirstSelectedFolderIsBookmarkedElseThePanesFolder) {
    const QUrl pane = FileUrl::fromPath("/work", true);
    FileItem file;
    file.parent = pane;
    file.name = QStringLiteral("notes.txt");
    file.kind = FileItem::Kind::file;
    FileItem sub = file;
    sub.name = QStringLiteral("sub");
    sub.kind = FileItem::Kind::folder;
    FileItem package = file;
    package.name = QStringLiteral("App.app");
    package.kind = FileItem::Kind::package;
    // The file comes first in the selection but is passed over for the first item of kind folder.
    // A package doesn't count as a folder, so the next case falls back to the pane's own folder.
    EXPECT_EQ(Bookmarks::target({file, sub}, pane), sub.url());
    EXPECT_EQ(Bookmarks::target({file, package}, pane), pane);
    EXPECT_EQ(Bookmarks::target({}, pane), pane);
}

// The search subsystem and a pane, both faked, recording what they are asked.
class SearchCommands : public ::testing::Test {
protected:
    struct FakeServices final : SearchServices {
        // The fake keeps its records in the fixture, so tests read and set them without going
        // through the services object.
        SearchCommands& test;
        explicit FakeServices(SearchCommands& test) : test(test) {}
        QString computerScope() const override { return QStringLiteral("computer"); }
        // The wrapping makes the query form differ from the typed text, so a test can tell which
        // of the two was saved.
        QString queryForm(const QString& text) override { return QStringLiteral("query(%1)").arg(text); }
        std::optional<SavedSearch> read(const QUrl& file) override {
            // A path that wasn't inserted gives an empty optional, which stands for a file that
            // can't be read.
            return test.files.value(FileUrl::path(file));
        }
        QString write(const SavedSearch& search, const QString& name) override {
            // Recorded before the result is known, so a failed write counts in `written` too. An
            // empty result means success.
            test.written.append({search, name});
            return test.writeFailure;
        }
        void askOptions(QWidget*, std::function<void(const QString&, SearchScope)> chosen) override {
            // Only kept, not called: the test decides when the options are answered, even after
            // the owner is gone.
            test.optionsAnswer = std::move(chosen);
        }
    };

    void SetUp() override {
        PaneSearchCommands::setServices(&services);

        OperationCenter::Hooks hooks;
        // Questions are recorded as "message / informative" and answered at once, so no window
        // waits for a person.
        hooks.ask = [this](const OperationCenter::Question& q) {
            alerts.append(q.message + " / " + q.informative);
            return 0;
        };
        center = std::make_unique<OperationCenter>(hooks);

        pane.folder = FileUrl::fromPath("/work/reports", true);
        // The scope is logged as its number: the tests below expect 2 for `mac` and 0 for
        // `filter`.
        pane.setScope = [this](SearchScope scope) { calls.append("scope " + QString::number(int(scope))); };
        pane.focusField = [this] { calls.append("focus"); };
        pane.setFieldText = [this](const QString& text) { calls.append("field " + text); };
        pane.startSearch = [this](const QString& text, SearchScope) { calls.append("search " + text); };
        pane.startSaved = [this](const SavedSearch& search, const QString& title) {
            calls.append("saved " + search.rawQuery + " as " + title);
        };
        pane.askName = [this](const QString& proposed) {
            proposedNames.append(proposed);
            return nameAnswer;
        };
        pane.center = center.get();
        // The observer captures the fixture, so its token is kept for removing it before the
        // fixture goes.
        observer = NotificationCenter::shared().addObserver(Preferences::smartFoldersChanged,
                                                            [this](const Notification&) { ++posted; });
    }
    void TearDown() override {
        NotificationCenter::shared().removeObserver(observer);
        PaneSearchCommands::setServices(nullptr);
    }

    // Only stores the reference, so it doesn't matter that the members below aren't constructed
    // yet.
    FakeServices services{*this};
    SearchPane pane;
    std::unique_ptr<OperationCenter> center;
    QHash<QByteArray, std::optional<SavedSearch>> files;
    QList<QPair<SavedSearch, QString>> written;
    QString writeFailure;
    // An empty string is a name field left empty; no value at all is Cancel.
    std::optional<QString> nameAnswer = QString();
    std::function<void(const QString&, SearchScope)> optionsAnswer;
    QStringList calls, alerts, proposedNames;
    int posted = 0;
    NotificationCenter::Token observer = 0;
};

TEST_F(SearchCommands, SavingWritesTheComputerScopeOnlyForComputerSearches) {
    struct Case {
        SearchScope scope;
        QString expectedScope;
    };
    // Only `mac` is saved with the scope the services name; the other three are saved with the
    // path of the pane's folder, without its final slash.
    const Case cases[] = {{SearchScope::mac, "computer"},
                          {SearchScope::folder, "/work/reports"},
                          {SearchScope::filter, "/work/reports"},
                          {SearchScope::ask, "/work/reports"}};
    for (const Case& c : cases) {
        written.clear();
        pane.running = std::make_pair(QStringLiteral("big PDFs last week"), c.scope);
        PaneSearchCommands::saveSearch(pane);
        ASSERT_EQ(written.size(), 1);
        EXPECT_EQ(written[0].first.scopes, QStringList{c.expectedScope});
        EXPECT_EQ(written[0].first.rawQuery, QStringLiteral("query(big PDFs last week)"));
        EXPECT_EQ(written[0].first.kestroveText, QStringLiteral("big PDFs last week"));
        EXPECT_EQ(written[0].second, QStringLiteral("Smart Folder")); // the name field left empty
    }
    // Each word gets a capital and the rest becomes lower case, so "PDFs" turns into "Pdfs". Only
    // the proposed name changes; the saved text keeps its spelling.
    EXPECT_EQ(proposedNames.last(), QStringLiteral("Big Pdfs Last Week"));
    // One notification for each of the four saves.
    EXPECT_EQ(posted, 4);
    EXPECT_TRUE(alerts.isEmpty());

    nameAnswer = QStringLiteral("Reports");
    PaneSearchCommands::saveSearch(pane);
    EXPECT_EQ(written.last().second, QStringLiteral("Reports"));
}

TEST_F(SearchCommands, TheNameIsAskedInTheApplicationsAlert) {
    // Without the pane's own way of asking, saveSearch() asks in an alert with a text field.
    pane.askName = nullptr;
    pane.running = std::make_pair(QStringLiteral("big pdfs"), SearchScope::folder);
    // A window of another kind would wait for a person: it is closed.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    closer.start(50);
    QStringList asked;
    const struct {
        int answer;
        const char* typed;
        qsizetype written;
    } cases[] = {{PaneAlert::firstButton, "Reports", 1}, {PaneAlert::firstButton + 1, "Never", 0}};
    // Both rounds type a name, so the button alone decides: the first saves "Reports", the second
    // writes nothing.
    for (const auto& c : cases) {
        written.clear();
        test::answerAlerts([&](PaneAlert& alert) {
            asked.append(alert.messageText + " / " + alert.informativeText);
            auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data());
            // Without a text field the alert is cancelled, and the first round then fails on the
            // size of `written`.
            if (!field) return PaneAlert::firstButton + 1;
            EXPECT_EQ(field->text(), QStringLiteral("Big Pdfs"));
            EXPECT_EQ(alert.panel()->initialFirstResponder.data(), field);
            field->setText(QString::fromUtf8(c.typed));
            return c.answer;
        });
        PaneSearchCommands::saveSearch(pane);
        // The answer refers to this round's variables, so it is removed before the round ends.
        test::answerAlerts({});
        ASSERT_EQ(written.size(), c.written) << c.typed;
        if (c.written) {
            EXPECT_EQ(written[0].second, QStringLiteral("Reports"));
        }
    }
    EXPECT_EQ(asked,
              QStringList(2, QStringLiteral("Save this search as a Smart Folder / It stays up to date, "
                                            "and the file manager can open it too.")));
}

TEST_F(SearchCommands, AFailedSaveIsReportedAndTheSidebarStillTold) {
    pane.running = std::make_pair(QStringLiteral("x"), SearchScope::folder);
    // The write is attempted and refused: it is still recorded, the reason goes into the alert,
    // and the notification is posted all the same.
    writeFailure = QStringLiteral("The disk is full.");
    PaneSearchCommands::saveSearch(pane);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("The search couldn't be saved. / The disk is full.")});
    EXPECT_EQ(posted, 1);

    // Cancel, no search, or no search subsystem: nothing at all.
    nameAnswer.reset();
    PaneSearchCommands::saveSearch(pane);
    nameAnswer = QString();
    pane.running.reset();
    PaneSearchCommands::saveSearch(pane);
    // The search is put back so that the missing services are the only thing left to stop the
    // save.
    pane.running = std::make_pair(QStringLiteral("x"), SearchScope::folder);
    PaneSearchCommands::setServices(nullptr);
    EXPECT_FALSE(PaneSearchCommands::available());
    PaneSearchCommands::saveSearch(pane);
    // Still the one failed write from above: none of the three later calls added a write or a
    // notification.
    EXPECT_EQ(written.size(), 1);
    EXPECT_EQ(posted, 1);
}

TEST_F(SearchCommands, OpeningASavedSearchShowsItsTextAndItsFileName) {
    // The first search carries the text its user typed, the second doesn't, so the second empties
    // the field. The title is the file name without its last suffix only, which turns
    // "Theirs.v2.savedSearch" into "Theirs.v2".
    files.insert("/s/Mine.savedSearch", SavedSearch{"q1", {"computer"}, QStringLiteral("invoices")});
    files.insert("/s/Theirs.v2.savedSearch", SavedSearch{"q2", {"/home"}, std::nullopt});
    PaneSearchCommands::openSavedSearch(pane, FileUrl::fromPath("/s/Mine.savedSearch"));
    PaneSearchCommands::openSavedSearch(pane, FileUrl::fromPath("/s/Theirs.v2.savedSearch"));
    // This file can't be read, so the pane isn't touched, not even its field.
    PaneSearchCommands::openSavedSearch(pane, FileUrl::fromPath("/s/Unreadable.savedSearch"));
    EXPECT_EQ(calls, (QStringList{"field invoices", "saved q1 as Mine", "field ", "saved q2 as Theirs.v2"}));
}

TEST_F(SearchCommands, SearchOptionsRunTheChosenSearchWhileThePaneLasts) {
    auto owner = std::make_unique<QObject>();
    PaneSearchCommands::showSearchOptions(pane, owner.get());
    ASSERT_TRUE(optionsAnswer);
    optionsAnswer(QStringLiteral("photos"), SearchScope::mac);
    // The field and the scope are set before the search starts.
    EXPECT_EQ(calls, (QStringList{"field photos", "scope 2", "search photos"}));

    calls.clear();
    PaneSearchCommands::showSearchOptions(pane, owner.get());
    // The answer comes after its owner is destroyed and must do nothing: the pane it would act on
    // may be gone as well.
    owner.reset();
    optionsAnswer(QStringLiteral("photos"), SearchScope::mac);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(SearchCommands, FocusingTheFieldChangesOnlyItsMode) {
    pane.running = std::make_pair(QStringLiteral("x"), SearchScope::folder);
    PaneSearchCommands::focus(pane, SearchScope::filter);
    // The search already running is neither restarted nor cleared, and the field's text is left
    // alone.
    EXPECT_EQ(calls, (QStringList{"scope 0", "focus"}));
}

} // namespace
