// The PDF actions: combine, split, rotate and keep run in the background,
// become one undoable record each and report what failed; the password
// prompt; the searchable run's progress texts. PDFs are made here.
#include "AlertAnswers.h"
#include "Browser/Pane/FolderViewController.h"
#include "Design/Modal.h"
#include "FileOps/Trash/TrashCan.h"
#include "OperationChangesTestSupport.h"
#include "Operations/OperationCenter.h"
#include "Pdf/PdfActions.h"
#include "Pdf/PdfPasswords.h"
#include "Pdf/PdfTools.h"
#include "Pdf/PdfToolsInternal.h"
#include "PdfTestFixtures.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"

#include <QLineEdit>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;
using Failure = OperationRecord::Failure;

namespace {

// PdfActions is reached through a shared object and static overrides, so the fixture points these
// at its own operation centre and Trash folder for each test and takes them back afterwards.
// Results come in through the `finished` signal and are collected in `runs`.
class PdfActionsTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir trashDir;
    // The order of these members matters: the Trash needs `trashDir` before it, and `center`,
    // whose hooks point to the Trash, comes after it and so is destroyed first.
    TrashCan trash = TrashCan::folder(trashDir.url("Trash", true));
    QStringList problems;
    QStringList alerts;
    std::unique_ptr<OperationCenter> center;
    QList<std::pair<OperationRecordPtr, QList<Failure>>> runs;
    QMetaObject::Connection listening;

    void SetUp() override {
        OperationCenter::Hooks hooks;
        hooks.addProblems = [this](const QList<Failure>& failures, const QString&, const OperationCenter::RetryMaker&) {
            for (const Failure& failure : failures)
                problems.append(FileUrl::lastComponent(failure.url) + QStringLiteral(": ") + failure.reason);
        };
        // Answers at once with 0, so that no question stops a test, and keeps the message for the
        // test to check.
        hooks.ask = [this](const OperationCenter::Question& q) {
            alerts.append(q.message);
            return 0;
        };
        hooks.trash = &trash;
        hooks.endToEnd = true;
        center = std::make_unique<OperationCenter>(hooks);
        PdfActions::centerOverride = center.get();
        PdfActions::trashOverride = &trash;
        listening = QObject::connect(&PdfActions::shared(), &PdfActions::finished,
                                     [this](const OperationRecordPtr& record, const QList<Failure>& failures) {
                                         runs.append({record, failures});
                                     });
    }
    // Runs after a failed ASSERT too. The listener and the overrides point into this fixture and
    // must go before its members do. Passwords are shared by the process and would carry over to
    // the next test, and the alert answers may hold references to a test's local variables.
    void TearDown() override {
        QObject::disconnect(listening);
        PdfActions::shared().hostForTesting = nullptr;
        PdfActions::centerOverride = nullptr;
        PdfActions::trashOverride = nullptr;
        PdfPasswords::shared().clear();
        test::answerAlerts({});
    }
    // Uses EXPECT because ASSERT can't be used in a function that returns a value. The URL is
    // returned even when writing failed.
    QUrl pdf(const char* name, int pages) {
        EXPECT_TRUE(writePdf(dir.path(name), pages));
        return dir.url(name);
    }
    // Waits for the next finished run.
    std::pair<OperationRecordPtr, QList<Failure>> next() {
        // Counts from the moment of the call, so call this right after starting a run, before
        // events are processed: a run already recorded would not be noticed. When the wait runs
        // out the test is marked failed, but the last earlier run is returned, or an empty pair if
        // there was none.
        const qsizetype before = runs.size();
        EXPECT_TRUE(waitFor([&] { return runs.size() > before && PdfActions::shared().running() == 0; }));
        return runs.value(runs.size() - 1);
    }
    QList<QByteArray> trashed() const { return namesIn(trashDir.path("Trash")); }
};

} // namespace

TEST_F(PdfActionsTest, CombineMakesOneNewPdfThatBecomesTheSelection) {
    const QUrl a = pdf("f/a.pdf", 2);
    const QUrl b = pdf("f/b.pdf", 3);
    ASSERT_TRUE(writePicture(dir.path("f/c.png")));
    FolderViewController pane(dir.url("f", true));
    pane.resize(600, 400);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    PdfActions::shared().hostForTesting = &pane;

    // The name is cleaned up on the way: the spaces at both ends go, the slash becomes a dash and
    // the ending .PDF becomes .pdf, which gives Trip-Notes.pdf.
    PdfActions::shared().combine({b, dir.url("f/c.png"), a}, QStringLiteral(" Trip/Notes.PDF "));
    const auto [record, failures] = next();
    EXPECT_TRUE(failures.isEmpty());
    const QUrl made = dir.url("f/Trip-Notes.pdf");
    ASSERT_EQ(record->results(), QList<QUrl>{made});
    // Three pages of b, one for the picture and two of a.
    EXPECT_EQ(sourcePages(dir.path("f/Trip-Notes.pdf")).size(), 6);
    EXPECT_EQ(center->history().size(), 1);
    // The pane can select the new file only after it has listed it, which may be later than the
    // end of the run.
    EXPECT_TRUE(waitFor([&] { return pane.selectedURLs() == QList<QUrl>{made}; }));

    test::undoStep(*center);
    EXPECT_FALSE(exists(dir.path("f/Trip-Notes.pdf")));
}

TEST_F(PdfActionsTest, ACombineThatFailsBlamesTheFileTheEngineNames) {
    const QUrl a = pdf("a.pdf", 1);
    dir.writeFile("broken.pdf", "not a PDF");
    PdfActions::shared().combine({a, dir.url("broken.pdf")}, QStringLiteral("Both"));
    const auto [record, failures] = next();
    // A failed run still hands over a record, but one without steps.
    EXPECT_TRUE(record->isEmpty());
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.first().url, dir.url("broken.pdf"));
    // The failure goes two ways: with the `finished` signal and to the centre's list of problems.
    EXPECT_EQ(problems.size(), 1);
    EXPECT_FALSE(exists(dir.path("Both.pdf")));

    // Nothing to combine: no run at all.
    PdfActions::shared().combine({}, QStringLiteral("None"));
    EXPECT_EQ(PdfActions::shared().running(), 0);
}

TEST_F(PdfActionsTest, SplitGoesOnPastAFileThatFails) {
    const QUrl good = pdf("Scan.pdf", 3);
    dir.writeFile("Broken.pdf", "not a PDF");
    // The broken file comes first, so the good one is split only if the run goes on after a
    // failure. Ranges count from one and include both ends; {3, 3} is a single page and is named
    // "(page 3)".
    PdfActions::shared().split({dir.url("Broken.pdf"), good}, PdfTools::SplitMode::byRanges({{1, 2}, {3, 3}}));
    const auto [record, failures] = next();
    EXPECT_EQ(record->results(), QList<QUrl>({dir.url("Scan (pages 1-2).pdf"), dir.url("Scan (page 3).pdf")}));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.first().url, dir.url("Broken.pdf"));
    EXPECT_EQ(sourcePages(dir.path("Scan (pages 1-2).pdf")), QList<int>({1, 2}));
}

TEST_F(PdfActionsTest, RotateReplacesEachFileUndoably) {
    const QUrl a = pdf("a.pdf", 2);
    // A full circle or no turn at all does nothing.
    for (int degrees : {0, 360, -720}) {
        // Checked right after the call, without waiting, as a run that had been started would be
        // counted as running.
        PdfActions::shared().rotate({a}, degrees);
        EXPECT_EQ(PdfActions::shared().running(), 0) << degrees;
    }
    PdfActions::shared().rotate({a}, -90);
    const auto [record, failures] = next();
    EXPECT_TRUE(failures.isEmpty());
    // A quarter turn to the left of an upright page is stored as 270, that is -90 + 360. The first
    // number of each page stays as it was.
    EXPECT_EQ(pagesOf(dir.path("a.pdf")), QList<PageFacts>({{200, 270}, {210, 270}}));
    EXPECT_EQ(trashed().size(), 1);
    EXPECT_EQ(record->steps().size(), 2);

    test::undoStep(*center);
    EXPECT_EQ(pagesOf(dir.path("a.pdf")), QList<PageFacts>({{200, 0}, {210, 0}}));
}

TEST_F(PdfActionsTest, KeepPutsSmallerCopiesBesideOrInPlaceOfTheOriginals) {
    const QUrl a = pdf("a.pdf", 3);
    const QUrl b = pdf("b.pdf", 1);
    // A two-page copy under a temporary name beside the original.
    auto candidate = [&](const QUrl& original, const char* scratchName) {
        // Two pages tell the copy from both originals, which have three pages and one.
        EXPECT_TRUE(writePdf(dir.path(QByteArray("scratch/") + scratchName), 2));
        const std::shared_ptr<PdfEditing::Document> pdf =
            PdfTools::Internal::load(dir.url(QByteArray("scratch/") + scratchName), std::nullopt);
        // Written into the original's own folder, where the finished copy also belongs. The
        // numbers 1000 and 500 below are made up, not measured from the files.
        PdfTools::Written scratch =
            PdfTools::Internal::writeChecked(*pdf, FileUrl::parent(original), std::nullopt, 2, QString());
        return PdfActions::Squeezed{original, scratch, {1000, 500}};
    };
    const auto temporaryNames = [&] {
        QList<QByteArray> found;
        for (const QByteArray& name : namesIn(dir.path()))
            if (name.startsWith(".kestrove-")) found.append(name);
        return found;
    };
    PdfActions::shared().keep({candidate(a, "a1.pdf")}, false);
    auto [record, failures] = next();
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(record->results(), QList<QUrl>{dir.url("a (smaller).pdf")});
    EXPECT_EQ(sourcePages(dir.path("a (smaller).pdf")).size(), 2);
    EXPECT_EQ(sourcePages(dir.path("a.pdf")).size(), 3);

    PdfActions::shared().keep({candidate(a, "a2.pdf")}, false);
    // Assigns to the two names bound above, which is why that binding isn't const.
    std::tie(record, failures) = next();
    // The first copy already holds the plain name, so this one gets a 2 before the ending and
    // replaces nothing.
    EXPECT_EQ(record->results(), QList<QUrl>{dir.url("a (smaller) 2.pdf")});

    // With true the copy takes the original's name, and the one-page original goes to the Trash,
    // from where the undo below brings it back.
    PdfActions::shared().keep({candidate(b, "b.pdf")}, true);
    std::tie(record, failures) = next();
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(trashed(), QList<QByteArray>{"b.pdf"});
    EXPECT_EQ(sourcePages(dir.path("b.pdf")).size(), 2);
    EXPECT_EQ(temporaryNames(), QList<QByteArray>());
    test::undoStep(*center);
    EXPECT_EQ(sourcePages(dir.path("b.pdf")).size(), 1);
}

TEST_F(PdfActionsTest, PasswordPromptAsksUntilTheRightPasswordOrCancel) {
    ASSERT_TRUE(writePdf(dir.path("plain.pdf"), 1));
    for (const char* name : {"one.pdf", "two.pdf"})
        ASSERT_TRUE(protectPdf(dir.path("plain.pdf"), dir.path(name), "secret"));
    ASSERT_TRUE(writePicture(dir.path("pic.png")));

    // Files without a password pass without a question.
    int asked = 0;
    // This answer is the cancel button, so a question asked by mistake would show twice: in the
    // count and as a refused unlock.
    test::answerAlerts([&](PaneAlert&) {
        ++asked;
        return PaneAlert::firstButton + 1;
    });
    // The answer comes through a callback that may run later, so it is waited for. No answer in
    // time fails the test and counts as false.
    const auto unlock = [](const QList<QUrl>& urls) {
        std::optional<bool> open;
        PdfActions::unlock(urls, nullptr, [&](bool answer) { open = answer; });
        EXPECT_TRUE(test::waitFor([&] { return open.has_value(); }));
        return open.value_or(false);
    };
    EXPECT_TRUE(unlock({dir.url("plain.pdf"), dir.url("pic.png")}));
    EXPECT_EQ(asked, 0);

    // A wrong password asks again for the same file with the second message;
    // cancelling on the second file cancels, and the first stays unlocked.
    QStringList messages;
    QStringList typed{QStringLiteral("wrong"), QStringLiteral("secret")};
    // Traced through: one.pdf gets "wrong", asks again and opens with "secret". Then `typed` is
    // empty, so the question for two.pdf is cancelled. That makes three messages and the answer
    // false.
    test::answerAlerts([&](PaneAlert& alert) {
        messages.append(alert.messageText);
        if (typed.isEmpty()) return PaneAlert::firstButton + 1;
        auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data());
        EXPECT_TRUE(field && field->echoMode() == QLineEdit::Password);
        if (field) field->setText(typed.takeFirst());
        return PaneAlert::firstButton;
    });
    EXPECT_FALSE(unlock({dir.url("one.pdf"), dir.url("two.pdf")}));
    EXPECT_EQ(messages, QStringList({QStringLiteral("“one.pdf” is protected with a password."),
                                     QStringLiteral("That password doesn't open “one.pdf”."),
                                     QStringLiteral("“two.pdf” is protected with a password.")}));
    EXPECT_FALSE(PdfTools::needsPassword(dir.url("one.pdf")));
    EXPECT_TRUE(PdfTools::needsPassword(dir.url("two.pdf")));

    // What is made from the unlocked file keeps its password.
    PdfActions::shared().rotate({dir.url("one.pdf")}, 90);
    const auto [record, failures] = next();
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(pagesOf(dir.path("one.pdf"), "secret").value(0).rotate, 90);
}

TEST(PdfActionsText, SearchableProgressNamesFileAndPage) {
    struct Case {
        // The index counts files from 0, while the page counts from 1.
        int index, count, page, total;
        const char* text;
        double fraction;
    };
    // The fraction counts finished pages, not the one being read: page 3 of 5 in the second of two
    // files is (1 + 2/5) / 2 = 0.7. A total of 0 must give 0 and not a division by zero. A file on
    // its own isn't named, and both cases at page 1 carry the hint about the wait.
    const Case cases[] = {
        {0, 2, 1, 12, "“a.pdf” (1 of 2), page 1 of 12. The first page can take a minute after an update.", 0.0},
        {1, 2, 3, 5, "“a.pdf” (2 of 2), page 3 of 5", (2.0 / 5 + 1) / 2},
        {0, 1, 2, 4, "page 2 of 4", 0.25},
        {0, 1, 1, 0, "page 1 of 0. The first page can take a minute after an update.", 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PdfActions::readingText(QStringLiteral("a.pdf"), c.index, c.count, c.page, c.total),
                  QString::fromUtf8(c.text));
        EXPECT_DOUBLE_EQ(PdfActions::readingFraction(c.index, c.count, c.page, c.total), c.fraction);
    }
}

TEST_F(PdfActionsTest, APdfThatAlreadyHasTextOnlySaysSo) {
    const QUrl a = pdf("a.pdf", 2);
    PdfActions::shared().makeSearchable({a});
    const auto [record, failures] = next();
    EXPECT_TRUE(record->isEmpty());
    EXPECT_TRUE(failures.isEmpty());
    // The message comes through the centre's `ask` hook and may arrive after the run has ended.
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("“a.pdf” is already searchable.")});
    EXPECT_EQ(namesIn(dir.path()), QList<QByteArray>{"a.pdf"});
}

// A turn of several PDFs has the centre's progress row; Stop on it while the
// second file takes its new content leaves the third as it was, and one undo
// turns back what was turned.
TEST_F(PdfActionsTest, StopOnARotationsProgressRowLeavesTheRestAsTheyWere) {
    const QList<QUrl> pdfs = {pdf("a.pdf", 1), pdf("b.pdf", 1), pdf("c.pdf", 1)};
    // The three files are made alike with one page each, so the facts of a.pdf serve for all of
    // them.
    const QList<PageFacts> upright = pagesOf(dir.path("a.pdf"));
    WorkerGate gate;
    bool held = false; // on the worker only
    // Held once b's old version also lies in the Trash, before the new one
    // takes its name.
    const TrashCan gated([&](const QUrl& item) { return trash(item); },
                         [&](const QUrl& item) {
                             // The old version is linked into the Trash first and the worker held
                             // after that, so the stop falls in the middle of replacing b.pdf.
                             // `held` makes this happen once; a later call for the same name
                             // passes straight through.
                             const QUrl linked = trash.link(item);
                             if (item.path().endsWith(QLatin1String("b.pdf")) && !held) {
                                 held = true;
                                 gate.arrive();
                             }
                             return linked;
                         });
    PdfActions::trashOverride = &gated;
    // `gated` is a local variable and is gone before TearDown runs, so the override must return to
    // the fixture's Trash when the test body ends, early or not.
    struct Unhook {
        const TrashCan* restored;
        ~Unhook() { PdfActions::trashOverride = restored; }
    } unhook{&trash};
    PdfActions::shared().rotate(pdfs, 90);
    ASSERT_TRUE(waitFor([&] { return gate.arrived(); }));
    // Clicked while the worker is held, so the stop is surely asked for before b.pdf is done and
    // before c.pdf is begun.
    EXPECT_TRUE(clickStopOfProgressRow(*center, QStringLiteral("Rotating 3 PDFs")));
    gate.release();
    const auto [record, failures] = next();
    // Being stopped isn't a failure. The file in hand is finished, so a.pdf and b.pdf are turned
    // and their two old versions lie in the Trash.
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_NE(pagesOf(dir.path("a.pdf")), upright);
    EXPECT_NE(pagesOf(dir.path("b.pdf")), upright);
    EXPECT_EQ(pagesOf(dir.path("c.pdf")), upright);
    EXPECT_EQ(trashed().size(), 2);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(center->history().size(), 1);

    // The stopped run is still one record, so a single undo brings back both turned files; c.pdf
    // must come through it unchanged.
    test::undoStep(*center);
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
        EXPECT_EQ(pagesOf(dir.path(name)), upright) << name;
}
