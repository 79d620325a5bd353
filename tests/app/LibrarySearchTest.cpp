/*
 * Tests LibrarySearch on a LibraryCenter whose disk walk and picture reader are faked. catalogue()
 * puts file names into the shared Scene and scans them in, and makeModel() then builds the model
 * and waits for its first search. After that a test changes the text, tab, sort or limit and
 * watches the shown names and the number of searches started. Searches run in a worker and land
 * later, so results are waited for, and a hook can hold one search back. Saved searches live in
 * the user defaults and are cleared around each test.
 */
#include "Library/LibrarySearch.h"

#include "FileOps/Finders/PictureIndex.h"
#include "Library/LibraryCenter.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include "common/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace kestrove;
using Places = LibraryCenter::Places;

namespace {

struct Scene {
    // Guards files, which the test fills and the walk reads from a worker.
    std::mutex lock;
    QList<LibraryFile> files;
    // Holds one search only: the hook that finds it set clears it again.
    std::atomic<bool> holdNextSearch = false;
    QSemaphore searchGate;
};

class LibrarySearchTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<Scene> scene = std::make_shared<Scene>();
    std::unique_ptr<LibraryCenter> center;
    std::unique_ptr<LibrarySearch> model;

    void SetUp() override {
        // The defaults outlast a single test, so what an earlier one saved has to go before a
        // model reads it.
        UserDefaults::standard().remove(LibrarySearch::savedSearchesKey);
        center = std::make_unique<LibraryCenter>(Places::under(dir.url()));
        center->walk = [scene = scene](const Places&, qsizetype, const std::function<bool()>&,
                                       const std::function<void(qsizetype)>&) {
            std::lock_guard guard(scene->lock);
            return LibraryScanner::Result{scene->files, {}, false};
        };
        auto store = std::make_shared<PictureIndex>(dir.path("Support/PictureIndex.json"));
        // Every picture is seen to show a cat.
        store->reader = [](const QUrl&) {
            return PictureIndex::Entry{0, QString(), {QStringLiteral("cat")}};
        };
        center->pictureIndex = store;
    }
    void TearDown() override {
        // Lets a search that is still held go on, so no worker is left waiting at the gate.
        scene->searchGate.release(100);
        // The model points to the centre, so it goes first.
        model.reset();
        center.reset();
        UserDefaults::standard().remove(LibrarySearch::savedSearchesKey);
    }

    // Only the path is made up; the file itself is not written, as the fake walk never looks at
    // the disk.
    QString path(const QString& name) const { return FileName::decode(dir.path("Documents/")) + name; }
    void catalogue(const QStringList& names) {
        {
            std::lock_guard guard(scene->lock);
            scene->files.clear();
            Date date = Date::fromUnix(1'700'000'000);
            for (const QString& name : names) {
                scene->files.append(LibraryFile(path(name), 1000, date));
                // Each name is a minute older than the one before, so the names are given newest
                // first, and that is the order the model shows at the start.
                date = date.addingSeconds(-60);
            }
        }
        // Outside the block above, because the walk takes the same lock in its worker. Held during
        // the wait, the lock would keep the scan from ever finishing.
        center->rescan();
        ASSERT_TRUE(test::waitFor([&] { return !center->loading(); }));
    }
    // A model whose first search has landed.
    void makeModel() {
        model = std::make_unique<LibrarySearch>(center.get());
        model->beforeSearch = [scene = scene] {
            // exchange() reads and clears the flag in one step, so the search after the held one
            // passes freely.
            if (scene->holdNextSearch.exchange(false)) scene->searchGate.acquire();
        };
        // Without a query every file matches, so the first search has landed once the listing is
        // as long as the catalogue.
        ASSERT_TRUE(
            test::waitFor([&] { return model->listing().count() == center->index()->files().size(); }));
    }
    QStringList shownNames() const {
        QStringList names;
        for (const LibraryFile& file : model->shown())
            names.append(file.name);
        return names;
    }
};

} // namespace

TEST_F(LibrarySearchTest, TypingQuicklyRunsOneSearchForTheWholeText) {
    catalogue({"report.pdf", "notes.txt", "rep.pdf"});
    makeModel();
    const qsizetype before = model->searchesStarted();
    model->setText("r");
    model->setText("re");
    model->setText("report");
    ASSERT_TRUE(test::waitFor([&] { return shownNames() == QStringList{"report.pdf"}; }));
    // Three texts, one search: the first two were replaced before a search began.
    EXPECT_EQ(model->searchesStarted(), before + 1);

    // The same text again does nothing at all.
    const SearchQuery query = model->typedQuery();
    model->setText("report");
    test::runFor(300);
    EXPECT_EQ(model->searchesStarted(), before + 1);
    EXPECT_EQ(model->typedQuery().words, query.words);
}

TEST_F(LibrarySearchTest, TheTabResetsTheLimitTheSortKeepsItAndTheLimitAloneSearchesNothing) {
    QStringList names;
    for (int i = 0; i < 300; ++i)
        names.append(QStringLiteral("file%1.pdf").arg(i, 3, 10, QLatin1Char('0')));
    catalogue(names);
    makeModel();
    EXPECT_EQ(model->shown().size(), LibrarySearch::pageSize);
    // The first name is the newest; file299.pdf is 299 minutes older and comes first once the sort
    // is turned round.
    EXPECT_EQ(model->shown().first().name, "file000.pdf");

    const qsizetype searches = model->searchesStarted();
    // The limit only cuts the listing already there, so the 280 files show at once and no search
    // starts.
    model->setLimit(280);
    EXPECT_EQ(model->shown().size(), 280);
    test::runFor(50);
    EXPECT_EQ(model->searchesStarted(), searches);

    model->setSort(LibrarySort::oldest);
    EXPECT_EQ(model->limit(), 280);
    // A new sort needs a search, so its result is waited for, while the limit of 280 stays.
    ASSERT_TRUE(test::waitFor([&] { return model->shown().first().name == "file299.pdf"; }));
    EXPECT_EQ(model->shown().size(), 280);

    model->setTab(LibraryTab::documents);
    // The tab puts the limit back within the call, and the shown files follow without a wait.
    EXPECT_EQ(model->limit(), LibrarySearch::pageSize);
    EXPECT_EQ(model->shown().size(), LibrarySearch::pageSize);
}

TEST_F(LibrarySearchTest, ASupersededSearchNeverLands) {
    catalogue({"alpha.pdf", "beta.pdf"});
    makeModel();
    scene->holdNextSearch = true;
    model->setText("alpha");
    // Read after setText(), which only schedules the search; the wait below sees it start.
    const qsizetype before = model->searchesStarted();
    ASSERT_TRUE(test::waitFor([&] { return model->searchesStarted() == before + 1; })); // held in the worker
    model->setText("beta");
    ASSERT_TRUE(test::waitFor([&] { return shownNames() == QStringList{"beta.pdf"}; }));
    // The first search now finishes after the second has landed. Its result comes last and still
    // must not replace the newer one.
    scene->searchGate.release();
    test::runFor(300);
    EXPECT_EQ(shownNames(), QStringList{"beta.pdf"});
}

TEST_F(LibrarySearchTest, ANewCatalogueIsSearchedWithoutBeingAsked) {
    catalogue({"a.pdf"});
    makeModel();
    catalogue({"a.pdf", "b.pdf"});
    ASSERT_TRUE(test::waitFor([&] { return model->listing().count() == 2; }));
}

TEST_F(LibrarySearchTest, PicturesAreFoundByWhatTheyShow) {
    {
        std::lock_guard guard(scene->lock);
        scene->files = {LibraryFile(path("IMG_0001.png"), 1000, Date::fromUnix(1)),
                        LibraryFile(path("notes.txt"), 1000, Date::fromUnix(1))};
    }
    center->rescan();
    ASSERT_TRUE(test::waitFor([&] { return !center->loading(); }));
    makeModel();
    // The word starts the reading of pictures; the growing count refreshes the search.
    model->setText("kitty");
    // Neither file name contains the word. The reader reported "cat" for the picture, and the
    // search accepts "kitty" for it.
    ASSERT_TRUE(test::waitFor([&] { return shownNames() == QStringList{"IMG_0001.png"}; }));
    // Only the picture was read, not the text file.
    EXPECT_EQ(center->seenCount(), 1);
}

TEST_F(LibrarySearchTest, WordsOfTwoLettersLookNowhereInside) {
    catalogue({"a.pdf"});
    makeModel();
    model->setText("ab");
    // Gives looking inside files and reading pictures time to begin, so that their absence means
    // something.
    test::runFor(600);
    EXPECT_FALSE(model->lookingInside());
    EXPECT_FALSE(model->inside());
    EXPECT_FALSE(center->seeing());
    EXPECT_EQ(center->seenCount(), 0);
}

TEST_F(LibrarySearchTest, DriveMatchesCountFilesPerDriveMostFirst) {
    using Entry = DriveCatalog::Entry;
    const DriveCatalog::Drive few{"few-drive", "Few", Date::fromUnix(1), 3, 3, "/media/few"};
    const DriveCatalog::Drive many{"many-drive", "Many", Date::fromUnix(1), 3, 3, "/media/many"};
    const DriveCatalog::Drive folders{"folder-drive", "Folders", Date::fromUnix(1), 1, 0, "/media/folders"};
    // The drive catalogues are stored outside the fixture. The destructor removes them even when a
    // failed ASSERT ends the test early.
    struct Forget {
        QList<DriveCatalog::Drive> drives;
        ~Forget() {
            for (const auto& drive : drives)
                DriveCatalog::forget(drive);
        }
    } forget{{few, many, folders}};
    ASSERT_TRUE(
        DriveCatalog::store(few, {Entry{"budget.xlsx", 1, 0, false}, Entry{"other.txt", 1, 0, false}}));
    ASSERT_TRUE(
        DriveCatalog::store(many, {Entry{"budget-1.xlsx", 1, 0, false}, Entry{"budget-2.xlsx", 1, 0, false},
                                   Entry{"budget", 0, 0, true}}));
    ASSERT_TRUE(DriveCatalog::store(folders, {Entry{"budgets", 0, 0, true}}));
    catalogue({"a.pdf"});
    makeModel();
    model->setText("budget");
    // Only files count. The second drive has two matching files and a folder, which gives 2; the
    // first has one; the third has just a folder and gets no entry at all.
    ASSERT_TRUE(test::waitFor([&] { return model->disks().size() == 2; }));
    EXPECT_EQ(model->disks().at(0).drive.id, "many-drive");
    EXPECT_EQ(model->disks().at(0).count, 2);
    EXPECT_EQ(model->disks().at(1).drive.id, "few-drive");
    EXPECT_EQ(model->disks().at(1).count, 1);

    model->setText("");
    // Checked without a wait: clearing the text empties the matches at once.
    EXPECT_TRUE(model->disks().isEmpty());
}

TEST_F(LibrarySearchTest, SavingKeepsTheTrimmedSearchAsAJsonArray) {
    catalogue({"a.pdf"});
    makeModel();
    model->setText("   ");
    // Spaces alone do not make a search worth saving.
    EXPECT_FALSE(model->canSave());
    model->setText("  invoices pdf\t ");
    model->setTab(LibraryTab::documents);
    EXPECT_TRUE(model->canSave());
    EXPECT_FALSE(model->isSaved());
    model->saveCurrent();
    EXPECT_TRUE(model->isSaved());
    model->saveCurrent(); // the same search again adds nothing
    ASSERT_EQ(model->saved().all.size(), 1);
    // The trimmed text also serves as the name.
    EXPECT_EQ(model->saved().all[0].name, "invoices pdf");
    EXPECT_EQ(model->saved().all[0].text, "invoices pdf");

    const std::optional<QByteArray> stored =
        UserDefaults::standard().dataValue(LibrarySearch::savedSearchesKey);
    ASSERT_TRUE(stored);
    const QJsonDocument document = QJsonDocument::fromJson(*stored);
    ASSERT_TRUE(document.isArray());
    EXPECT_EQ(document.array().at(0).toObject().value("tab").toString(), "documents");

    // A model made later reads it; removing and keeping writes the shorter list.
    LibrarySearch later(center.get());
    ASSERT_EQ(later.saved().all.size(), 1);
    // The list is changed in place and keep() then writes it. An empty list is stored as "[]" and
    // the key stays.
    later.saved().remove(later.saved().all[0].id);
    later.keep();
    EXPECT_EQ(UserDefaults::standard().dataValue(LibrarySearch::savedSearchesKey), QByteArray("[]"));
}

TEST_F(LibrarySearchTest, ApplyingASavedSearchPutsItBack) {
    catalogue({"tax.pdf", "song.mp3"});
    makeModel();
    const LibrarySavedSearch saved("id", "Tax", "tax", LibraryTab::documents);
    model->apply(saved);
    EXPECT_EQ(model->tab(), LibraryTab::documents);
    EXPECT_EQ(model->text(), "tax");
    ASSERT_TRUE(test::waitFor([&] { return shownNames() == QStringList{"tax.pdf"}; }));

    // Applying what is already there starts nothing.
    const qsizetype searches = model->searchesStarted();
    model->apply(saved);
    test::runFor(300);
    EXPECT_EQ(model->searchesStarted(), searches);

    // A picked source is cleared, and that searches again.
    model->setPickedSource(DownloadSource{"example.com", "example.com", false});
    // Text and tab are unchanged, so this one search comes from the source alone. A saved search
    // holds no source, so applying it drops the picked one, which makes the second.
    ASSERT_TRUE(test::waitFor([&] { return model->searchesStarted() == searches + 1; }));
    model->apply(saved);
    EXPECT_FALSE(model->pickedSource());
    ASSERT_TRUE(test::waitFor([&] { return model->searchesStarted() == searches + 2; }));
}
