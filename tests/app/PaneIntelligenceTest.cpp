/*
 * Drives the pane commands summarise:, suggestName: and sizeAlert: against real files in a
 * temporary folder, then the document reading beneath them. The fixture stands in for the user:
 * each alert is recorded, its text field may be typed into, and a preset button is returned; it
 * also collects the notifications that size checks send. Summaries, suggestions and checks finish
 * later, so a test starts one and waits for a visible effect, or runs for a fixed time to show
 * that nothing happens. Size alerts are kept in shared user defaults, which the fixture clears on
 * both sides of a test. The reading tests draw or write their own PDFs, pictures and web pages and
 * compare the text that comes back.
 */
#include "AlertAnswers.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileOps/Documents/DocumentText.h"
#include "FileOps/Documents/PictureReader.h"
#include "FileOps/Documents/TextRecognition.h"
#include "FileOps/Finders/OnDeviceModel.h"
#include "FileOps/OptionalModule.h"
#include "PaneCommandsTestSupport.h"
#include "Support/Format.h"
#include "Support/NotificationRouter.h"
#include "Support/PdfText.h"
#include "Tools/Reviews/SizeAlertQuestion.h"
#include "Tools/Small/SummaryPanel.h"
#include "platform/NotificationCenter.h"

#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// The first line acts as a heading: name suggestions are built from it, while a summary starts
// with the sentence after it.
const QByteArray leaseText = "Lease Agreement\nThis lease is made between the landlord and the tenant.\n"
                             "Rent is due on the first day of every month, by transfer.\n";

class PaneIntelligenceTest : public PaneFileCommandsTest, public NotificationSink {
protected:
    // What the next alert's text field is given before its answer.
    std::optional<QString> typed;
    // What the last alert's field held before anything was typed into it. An alert without a field
    // leaves the earlier value in place.
    QString fieldText;
    // Title and body of each notification, in order of delivery.
    QList<std::pair<QString, QString>> notices;

    void SetUp() override {
        PaneFileCommandsTest::SetUp();
        // The handler reads answer and typed when an alert appears, so a test can change them
        // between two commands. An alert raised while another command's handler result is being
        // acted on gets the same answer.
        test::answerAlerts([this](PaneAlert& alert) {
            Shown shown{alert.messageText, alert.informativeText, {}};
            for (ModalButton* button : alert.buttons())
                shown.buttons.append(button->text());
            alerts.append(shown);
            // The cast gives null both for an alert with no accessory view and for one whose view
            // is not a line edit.
            if (auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data())) {
                // Read before the typed text replaces it, so tests can check what the user would
                // have been offered.
                fieldText = field->text();
                if (typed) field->setText(*typed);
            }
            return answer;
        });
        // The sink is this fixture itself, so it has to be taken out again before the fixture is
        // destroyed.
        NotificationRouter::shared().setSink(this);
        UserDefaults::standard().remove(SizeAlerts::settingsKey);
    }
    void TearDown() override {
        // Panels outlive the pane that opened them. One left open would be counted by the next
        // test that looks at openPanels().
        for (SummaryPanel* panel : SummaryPanel::openPanels())
            panel->close();
        // A check started by the question ends before the next test.
        waitForCheck();
        // Comes after the wait, because a check that is still running could deliver a notice to
        // this object or write to the settings removed next.
        NotificationRouter::shared().setSink(nullptr);
        UserDefaults::standard().remove(SizeAlerts::settingsKey);
        PaneFileCommandsTest::TearDown();
    }
    // The URL that comes with a notification is not recorded, as no test here looks at it.
    void deliver(const QString& title, const QString& body, const std::optional<QUrl>&) override {
        notices.append({title, body});
    }
    // Uses EXPECT rather than ASSERT, so a check that never ends is reported while the rest of the
    // teardown still runs.
    void waitForCheck() {
        EXPECT_TRUE(waitFor([] { return !SizeAlerts::isChecking(); }));
    }
};

// The prefix, such as 2024-03, that a suggested name gets for a file written moments ago.
QString thisMonth() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM"));
}

} // namespace

// Only the last extension counts, so backup.tar.GZ gives .gz and loses .tar. A leading dot does
// not start an extension, so .hidden gives a name without one.
TEST(PaneIntelligenceNameTest, TheProposedNameKeepsTheExtensionInLowerCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"Scan.PDF", "2024-03 Invoice.pdf"},
        {"notes", "2024-03 Invoice"},
        {".hidden", "2024-03 Invoice"},
        {"backup.tar.GZ", "2024-03 Invoice.gz"},
    };
    for (const auto& [name, expected] : cases) {
        // Only the name is set, since the expected result depends on nothing else in the item.
        FileItem item;
        item.name = QString::fromUtf8(name);
        EXPECT_EQ(PaneIntelligenceCommands::proposedName(QStringLiteral("2024-03 Invoice"), item),
                  QString::fromUtf8(expected))
            << name;
    }
}

// Three files are selected, yet one panel opens, and its title names the first of them.
TEST_F(PaneIntelligenceTest, SummariseOpensOnePanelForTheFirstSelectedFileAndFillsIt) {
    dir.writeFile("docs/a.txt", leaseText);
    dir.writeFile("docs/b.txt", "other");
    dir.writeFile("docs/c.txt", "more");
    auto pane = paneAt("docs");
    choose(*pane, "docs", {"a.txt", "b.txt", "c.txt"});
    ASSERT_TRUE(pane->validate(QStringLiteral("summarise:"), nullptr));
    pane->perform(QStringLiteral("summarise:"));
    // The panel is there as soon as the command returns; only its text arrives later.
    ASSERT_EQ(SummaryPanel::openPanels().size(), 1);
    // The title is compared with the pane's own first selected item, so the test does not depend
    // on the order in which the selection is reported.
    SummaryPanel* panel = SummaryPanel::openPanels().first();
    EXPECT_TRUE(
        panel->windowTitle().endsWith(QString::fromUtf8("\u2014 ") + pane->selectedItems().first().name));
    // The panel shows this placeholder until its summary is ready, so any other text means that
    // the work has ended.
    ASSERT_TRUE(waitFor([&] { return panel->text() != L("Reading…"); }));
    // The bullet starts with the lease's second line, which shows that the heading was left out.
    EXPECT_TRUE(panel->text().startsWith(QStringLiteral("\u2022 This lease is made")));

    // Asking again opens a second panel.
    pane->perform(QStringLiteral("summarise:"));
    // The count is right without a wait, and the first panel is neither reused nor closed.
    EXPECT_EQ(SummaryPanel::openPanels().size(), 2);
}

// The panel must not need the pane for its result: the pane may be closed while the file is still
// being read.
TEST_F(PaneIntelligenceTest, ASummaryArrivingAfterThePaneWentStillFillsItsPanel) {
    dir.writeFile("docs/a.txt", leaseText);
    auto pane = paneAt("docs");
    choose(*pane, "docs", {"a.txt"});
    pane->perform(QStringLiteral("summarise:"));
    // Destroyed without any wait after the command, so the result is left to arrive with its
    // requester gone.
    pane.reset();
    ASSERT_EQ(SummaryPanel::openPanels().size(), 1);
    SummaryPanel* panel = SummaryPanel::openPanels().first();
    EXPECT_TRUE(waitFor([&] { return panel->text().startsWith(QStringLiteral("\u2022")); }));
}

// Runs the command twice on one file, first cancelled and then accepted, so the first half also
// shows that the second starts from an untouched file.
TEST_F(PaneIntelligenceTest, SuggestNameOffersAnEditableNameAndRenamesToWhatWasTyped) {
    dir.writeFile("docs/scan.TXT", leaseText);
    auto pane = paneAt("docs");
    choose(*pane, "docs", {"scan.TXT"});

    // Cancel (Escape) leaves the file as it was.
    answer = PaneAlert::firstButton + 1;
    // The file is read before the question can be asked, so the alert has to be waited for.
    pane->perform(QStringLiteral("suggestName:"));
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts.last().message, L("Rename “%1”?", QStringLiteral("scan.TXT")));
    EXPECT_EQ(alerts.last().informative, L("Suggested from what the file says. Edit it if you like."));
    EXPECT_EQ(alerts.last().buttons, (QStringList{L("Rename"), L("Cancel")}));
    // The offer is the current month, the heading and the old extension in lower case: scan.TXT
    // becomes a name ending in .txt.
    EXPECT_EQ(fieldText, thisMonth() + QStringLiteral(" Lease Agreement.txt"));
    // Leaves time for a mistaken rename to reach the disk before the folder is listed.
    runFor(100);
    EXPECT_EQ(names("docs"), (QList<QByteArray>{"scan.TXT"}));

    // Rename takes the field's text as edited.
    answer = PaneAlert::firstButton;
    // The capitals in .TXT must survive: only the offered name has its extension lowered, not what
    // the user types.
    typed = QStringLiteral("Lease 2024.TXT");
    alerts.clear();
    pane->perform(QStringLiteral("suggestName:"));
    // Waits for the folder's contents rather than the alert, because the rename finishes some time
    // after the alert is answered.
    ASSERT_TRUE(waitFor([&] { return names("docs") == QList<QByteArray>{"Lease 2024.TXT"}; }));
}

TEST_F(PaneIntelligenceTest, AFileWithoutTextGetsNoSuggestion) {
    // The length is passed because the data starts with a zero byte, at which a plain C string
    // would end.
    dir.writeFile("docs/blob.bin", QByteArray("\x00\x01\x02\x03", 4));
    auto pane = paneAt("docs");
    choose(*pane, "docs", {"blob.bin"});
    pane->perform(QStringLiteral("suggestName:"));
    // Finding no text is still answered with an alert, so the command does not seem to have been
    // ignored. The preset button must not lead to a rename here.
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts.last().message, L("No suggestion"));
    EXPECT_EQ(alerts.last().informative,
              L("Kestrove couldn't find text in “%1” to name it from.", QStringLiteral("blob.bin")));
    EXPECT_EQ(names("docs"), (QList<QByteArray>{"blob.bin"}));
}

// Covers both ways the commands can be unavailable: an empty selection in a local folder and a
// pane that shows a server.
TEST_F(PaneIntelligenceTest, NothingSelectedOrAServerPaneDoesNothing) {
    dir.makeFolder("empty");
    auto pane = paneAt("empty");
    EXPECT_FALSE(pane->validate(QStringLiteral("summarise:"), nullptr));
    EXPECT_FALSE(pane->validate(QStringLiteral("suggestName:"), nullptr));
    // Needs no selection, because it falls back to the folder that the pane shows.
    EXPECT_TRUE(pane->validate(QStringLiteral("sizeAlert:"), nullptr));
    // Performed although validation said no, since the commands must check for themselves and not
    // count on a disabled menu item.
    pane->perform(QStringLiteral("summarise:"));
    pane->perform(QStringLiteral("suggestName:"));
    runFor(100);
    EXPECT_TRUE(SummaryPanel::openPanels().isEmpty());
    EXPECT_TRUE(alerts.isEmpty());

    FolderViewController server(RemoteLocation(QUuid::createUuid(), QStringLiteral("/")).url(true));
    for (const char* command : {"summarise:", "suggestName:", "sizeAlert:"}) {
        // A server pane knows the commands but refuses them, so respondsTo() and validate() give
        // different answers.
        EXPECT_TRUE(server.respondsTo(QString::fromLatin1(command)));
        EXPECT_FALSE(server.validate(QString::fromLatin1(command), nullptr)) << command;
        server.perform(QString::fromLatin1(command));
    }
    runFor(50);
    EXPECT_TRUE(alerts.isEmpty());
}

// A folder in the selection wins over a file selected before it; with files alone, the pane's own
// folder is watched.
TEST_F(PaneIntelligenceTest, SizeAlertWatchesTheFirstSelectedFolderElseThePanesFolder) {
    dir.writeFile("home/file.txt", "x");
    dir.makeFolder("home/Big");
    auto pane = paneAt("home");
    choose(*pane, "home", {"file.txt", "Big"});
    typed = QStringLiteral("20 GB");
    pane->perform(QStringLiteral("sizeAlert:"));
    // This question needs no reading first, so the alert has been answered by the time the command
    // returns.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, L("Tell me when “%1” is bigger than…", QStringLiteral("Big")));
    EXPECT_EQ(alerts[0].buttons, (QStringList{L("Watch"), L("Cancel")}));
    // Nothing was watched yet, so the field starts empty and the first button says Watch.
    EXPECT_EQ(fieldText, QString());
    const std::optional<SizeAlert> watched = SizeAlerts::alert(dir.url("home/Big", true));
    ASSERT_TRUE(watched.has_value());
    // Sizes are decimal: 20 GB is 20 × 1,000,000,000 bytes, not a multiple of 1024.
    EXPECT_EQ(watched->limit, 20000000000);
    // The check that follows stores a measurement.
    EXPECT_TRUE(waitFor([&] {
        // Looked up again on each try, because the value fetched above does not change when the
        // check stores its result.
        const auto alert = SizeAlerts::alert(dir.url("home/Big", true));
        return alert && alert->lastSize.has_value();
    }));

    // Only files selected: the pane's own folder.
    choose(*pane, "home", {"file.txt"});
    typed = QStringLiteral("500 bytes");
    pane->perform(QStringLiteral("sizeAlert:"));
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[1].message, L("Tell me when “%1” is bigger than…", QStringLiteral("home")));
    // "bytes" is dropped before reading: a bare number means gigabytes.
    EXPECT_EQ(SizeAlerts::alert(dir.url("home", true))->limit, 500000000000);
}

// Calls the question directly on a watched folder and goes through its outcomes: refused text,
// Cancel and Stop Watching.
TEST_F(PaneIntelligenceTest, TheQuestionChangesOrStopsAWatchAndRefusesJunk) {
    dir.makeFolder("data");
    const QUrl folder = dir.url("data", true);
    // Stored beforehand so that the question opens for changing a watch: its first button says
    // Change and a third one appears.
    SizeAlerts::set(20000000000, folder);

    typed = QStringLiteral("lots");
    SizeAlerts::ask(folder, nullptr);
    // The question and the refusal that follows it have both been shown when ask() returns.
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0].buttons, (QStringList{L("Change"), L("Cancel"), L("Stop Watching")}));
    // The stored 20,000,000,000 bytes come back in the form a user would type.
    EXPECT_EQ(fieldText, QStringLiteral("20 GB"));
    EXPECT_EQ(alerts[1].message, L("“%1” isn't a size Kestrove understands.", QStringLiteral("lots")));
    EXPECT_EQ(alerts[1].informative, L("Type a number with GB, MB or TB, such as 20 GB."));
    // Refused text leaves the earlier limit in force.
    EXPECT_EQ(SizeAlerts::alert(folder)->limit, 20000000000);

    // With nothing typed, the field keeps its prefilled text, so only the chosen button decides
    // what happens.
    typed.reset();
    answer = PaneAlert::firstButton + 1; // Cancel
    SizeAlerts::ask(folder, nullptr);
    EXPECT_TRUE(SizeAlerts::alert(folder).has_value());
    answer = PaneAlert::firstButton + 2; // Stop Watching
    SizeAlerts::ask(folder, nullptr);
    EXPECT_FALSE(SizeAlerts::alert(folder).has_value());
}

// The callback and the notification report a folder when it goes over its limit, not each time it
// is found over it.
TEST_F(PaneIntelligenceTest, AFolderOverItsLimitIsToldOnceAndKeepsItsAlertWhenGone) {
    // 65,536 bytes against a limit of 1,000, so the folder is well over however its size is
    // measured.
    dir.writeFile("grow/data.bin", QByteArray(64 * 1024, 'x'));
    const QUrl folder = dir.url("grow", true);
    SizeAlerts::set(1000, folder);
    // This folder was never created. Its alert has to survive a check that cannot measure it.
    SizeAlerts::set(1000, dir.url("missing", true));

    std::optional<QList<SizeAlert>> over;
    // The callback fills a local variable, so each check is waited for before the test goes on.
    SizeAlerts::check(true, [&](const QList<SizeAlert>& alerts) { over = alerts; });
    ASSERT_TRUE(waitFor([&] { return over.has_value(); }));
    ASSERT_EQ(over->size(), 1);
    EXPECT_EQ(over->first().path, SizeAlerts::standardizedPath(folder));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].first, L("“%1” is over %2", QStringLiteral("grow"), Format::byteCount(1000)));
    // Only the start of the body is compared, which leaves the measured size out of the test.
    EXPECT_TRUE(notices[0].second.startsWith(QStringLiteral("It's ")));
    const std::optional<SizeAlert> missing = SizeAlerts::alert(dir.url("missing", true));
    ASSERT_TRUE(missing.has_value());
    // No size is stored for a folder that is gone, rather than a size of zero.
    EXPECT_FALSE(missing->lastSize.has_value());

    // Still over: nothing more is said.
    over.reset();
    // The earlier result was cleared first; otherwise the wait below would end at once on the old
    // list.
    SizeAlerts::check(true, [&](const QList<SizeAlert>& alerts) { over = alerts; });
    ASSERT_TRUE(waitFor([&] { return over.has_value(); }));
    EXPECT_TRUE(over->isEmpty());
    EXPECT_EQ(notices.size(), 1);
}

// Callers get their callback in every one of these cases, with an empty list when no check was
// started for them.
TEST_F(PaneIntelligenceTest, ACheckWhileOneRunsOrWithNothingWatchedAnswersAtOnce) {
    bool answered = false;
    SizeAlerts::check(true, [&](const QList<SizeAlert>& alerts) {
        answered = true;
        EXPECT_TRUE(alerts.isEmpty());
    });
    // Checked without a wait: with nothing watched, the callback runs before check() returns.
    EXPECT_TRUE(answered);

    dir.makeFolder("f");
    SizeAlerts::set(1000, dir.url("f", true));
    bool first = false;
    bool second = false;
    SizeAlerts::check(false, [&](const QList<SizeAlert>&) { first = true; });
    // Turned away because the first check is still running. It does not queue up or share the
    // first one's result.
    SizeAlerts::check(false, [&](const QList<SizeAlert>& alerts) {
        second = true;
        EXPECT_TRUE(alerts.isEmpty());
    });
    EXPECT_TRUE(second);
    // The first check cannot have answered yet, as nothing has waited since it was started.
    EXPECT_FALSE(first);
    // Also keeps the local flag alive until the first callback has written to it.
    EXPECT_TRUE(waitFor([&] { return first; }));
}

// Goes through a PDF with text, one with only a picture and a broken one, as each ends
// differently.
TEST(DocumentReadingTest, APdfsTextLayerIsReadAndAScanHasNone) {
    TempDir dir;
    // Comes before the first PDF is read; the test that reads only pictures does without it.
    PdfText::install();
    const QByteArray withText = dir.path("report.pdf");
    {
        // The block ends the painter and then the writer, which completes the file. Read any
        // earlier, it would be unfinished.
        QPdfWriter writer(QString::fromUtf8(withText));
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPointSize(24);
        painter.setFont(font);
        // At the writer's default of 1200 dots per inch, 600 units are half an inch.
        painter.drawText(QPointF(200, 600), QStringLiteral("Quarterly Report"));
        painter.drawText(QPointF(200, 1400), QStringLiteral("Revenue grew in every region this quarter."));
    }
    const std::optional<QString> text = OnDeviceModel::documentText(FileUrl::fromPath(withText), 1000);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->contains(QStringLiteral("Quarterly Report"))) << text->toStdString();
    // The limit counts characters: the nine letters of the first word come back and the rest is
    // cut off.
    EXPECT_EQ(OnDeviceModel::documentText(FileUrl::fromPath(withText), 9), QStringLiteral("Quarterly"));

    // Only pictures on the page: no text layer to read, nothing recognised.
    const QByteArray scan = dir.path("scan.pdf");
    {
        QPdfWriter writer(QString::fromUtf8(scan));
        QPainter painter(&writer);
        QImage picture(400, 100, QImage::Format_RGB32);
        picture.fill(Qt::white);
        painter.drawImage(QRectF(100, 100, 4000, 1000), picture);
    }
    const std::optional<QString> scanned = OnDeviceModel::documentText(FileUrl::fromPath(scan), 1000);
    // Both no value and blank text are accepted, since both mean that nothing was read.
    EXPECT_TRUE(!scanned || scanned->trimmed().isEmpty());
    EXPECT_FALSE(OnDeviceModel::suggestName(FileUrl::fromPath(scan), Date::now()).has_value());
    // A summary always gives some text to show, so a document without words yields this fixed
    // message.
    EXPECT_EQ(OnDeviceModel::summarise(FileUrl::fromPath(scan)), OnDeviceModel::tooLittleText);

    dir.writeFile("broken.pdf", "%PDF-1.7 then nothing");
    // A file that cannot be opened as a PDF gives no value, even though it starts like one.
    EXPECT_FALSE(OnDeviceModel::documentText(dir.url("broken.pdf"), 1000).has_value());
}

// The picture is drawn with a large, bold font in black on white, to keep recognition dependable.
TEST(DocumentReadingTest, PrintedTextInAPictureIsRecognised) {
    // The module is part of this build; only the language data may be missing.
    ASSERT_NE(TextRecognition::engine(), nullptr)
        << OptionalModule::failure(QStringLiteral("recognition")).toStdString();
    // Missing language data skips the test, while a module that fails to load is a failure above.
    if (!PictureReader::isAvailable()) GTEST_SKIP() << "Tesseract's English data is not installed";
    TempDir dir;
    QImage picture(900, 260, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled before anything is drawn on it.
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(64);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(30, 20, 860, 100), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("INVOICE 2048"));
        painter.drawText(QRect(30, 140, 860, 100), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Acme Supplies"));
    }
    ASSERT_TRUE(picture.save(QString::fromUtf8(dir.path("scan.png"))));
    const std::optional<QString> text = OnDeviceModel::documentText(dir.url("scan.png"), 1000);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->contains(QStringLiteral("INVOICE"))) << text->toStdString();
    EXPECT_TRUE(text->contains(QStringLiteral("Acme"))) << text->toStdString();
    const Date march = Date::fromDateTime(QDateTime(QDate(2024, 3, 15), QTime(12, 0)));
    // The month comes from the date passed in, not from the file, which was written just now. The
    // first recognised line supplies the rest, and no extension is added.
    EXPECT_EQ(OnDeviceModel::suggestName(dir.url("scan.png"), march), QStringLiteral("2024-03 INVOICE 2048"));

    // A picture larger than the reading size is scaled down, not refused.
    QImage large = picture.scaled(picture.width() * 3, picture.height() * 3);
    ASSERT_TRUE(large.save(QString::fromUtf8(dir.path("large.png"))));
    const std::optional<QString> scaled = OnDeviceModel::documentText(dir.url("large.png"), 1000);
    ASSERT_TRUE(scaled.has_value());
    EXPECT_TRUE(scaled->contains(QStringLiteral("Acme"))) << scaled->toStdString();

    // A blank picture has no text.
    QImage blank(300, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    ASSERT_TRUE(blank.save(QString::fromUtf8(dir.path("blank.jpg"))));
    EXPECT_FALSE(OnDeviceModel::documentText(dir.url("blank.jpg"), 1000).has_value());
}

// The web page checks come first, so they still run where text recognition is not available.
TEST(DocumentReadingTest, WebPagesAndScansGiveTheTextAReaderSees) {
    TempDir dir;
    PdfText::install();
    // A web page: its words, without markup, styles, scripts or the page's title.
    dir.writeFile("report.html",
                  "<html><head><title>Page title</title><style>p { color: red }</style>"
                  "<link rel=\"stylesheet\" href=\"missing.css\"></head><body><h1>Quarterly Report</h1>"
                  "<p>Revenue&nbsp;grew &amp; costs fell in <b>every</b> region this quarter.</p>"
                  "<script>var hidden = 1;</script></body></html>");
    const std::optional<QString> page = OnDeviceModel::documentText(dir.url("report.html"), 1000);
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(page->contains(QStringLiteral("Quarterly Report"))) << page->toStdString();
    // Either kind of space is accepted for the entity. The bold tag must not split the sentence,
    // and the ampersand must be decoded.
    EXPECT_TRUE(page->contains(QStringLiteral("Revenue\u00A0grew & costs fell in every region")) ||
                page->contains(QStringLiteral("Revenue grew & costs fell in every region")))
        << page->toStdString();
    // One probe for each thing to leave out: tags, the style rule, the script and the title.
    for (const char* markup : {"<", "color", "hidden", "Page title"})
        EXPECT_FALSE(page->contains(QLatin1String(markup))) << markup << ": " << page->toStdString();
    // A page in another character set, as it says.
    dir.writeFile("latin.htm",
                  "<html><head><meta charset=\"iso-8859-1\"></head><body>Caf\xE9 cr\xE8me</body></html>");
    // The bytes E9 and E8 are é and è in the declared set but are not valid UTF-8 here, so the
    // page's own declaration has to be followed.
    EXPECT_EQ(OnDeviceModel::documentText(dir.url("latin.htm"), 1000).value_or(QString()).trimmed(),
              QStringLiteral("Caf\u00E9 cr\u00E8me"));

    // A scan: its pages are read with text recognition.
    if (!PictureReader::isAvailable()) GTEST_SKIP() << "Tesseract's English data is not installed";
    // An A4 page at 150 dots per inch: 1240 / 150 is about 8.27 inches.
    QImage picture(1240, 1754, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(56);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // The lines start at 120, 240 and 360, which leaves 30 pixels between their 90-pixel
        // boxes.
        int y = 120;
        for (const char* line : {"INVOICE 2048", "Acme Supplies Limited", "Total due 120 EUR by March"}) {
            painter.drawText(QRect(80, y, 1100, 90), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromUtf8(line));
            y += 120;
        }
    }
    const QByteArray scan = dir.path("scan.pdf");
    {
        QPdfWriter writer(QString::fromUtf8(scan));
        // Matches the picture's scale, so one pixel covers one unit of the page. Set before the
        // painter starts on the page.
        writer.setResolution(150);
        QPainter painter(&writer);
        painter.drawImage(QRect(0, 0, 1240, 1754), picture);
    }
    const std::optional<QString> scanned = OnDeviceModel::documentText(FileUrl::fromPath(scan), 12000);
    ASSERT_TRUE(scanned.has_value());
    EXPECT_TRUE(scanned->contains(QStringLiteral("Acme Supplies Limited"))) << scanned->toStdString();
    // The line break has to survive, because a name is taken from the first line alone.
    EXPECT_TRUE(scanned->contains(QStringLiteral("INVOICE 2048\n"))) << scanned->toStdString();
    EXPECT_NE(OnDeviceModel::summarise(FileUrl::fromPath(scan)), OnDeviceModel::tooLittleText);
    // The reader takes the PDF directly as well, not only through documentText().
    EXPECT_TRUE(PictureReader::text(FileUrl::fromPath(scan)).contains(QStringLiteral("Acme")));
}
