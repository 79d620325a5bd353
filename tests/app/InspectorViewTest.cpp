/*
 * Drives an InspectorView with real files from a temporary folder or with records made by hand,
 * and reads the page back from its rows by object name. A page is built at once from the record it
 * is given, while facts read from the file follow later, so a test on them calls show, then
 * waitForFacts, then looks. Services are lambdas over the test's own locals: a test changes the
 * local, emits the shared object's signal and lets the events run. The show token tells a rebuilt
 * page from one that was kept.
 */
#include "FileOps/Housekeeping/DeleteAfter.h"
#include "Inspector/InspectorView.h"
#include "InspectorTestSupport.h"
#include "Support/DiskSpace.h"
#include "Support/DisplayName.h"
#include "Support/FolderSizes.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QLabel>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace kestrove::test {
// The default size is the one the picture test reads back as "40 × 30"; tests that must tell two
// pictures apart pass their own sizes.
QByteArray writePhoto(const TempDir& dir, const QByteArray& name, int width = 40, int height = 30);
QByteArray writePdf(const TempDir& dir, const QByteArray& name, int pages);
} // namespace kestrove::test

namespace {

// Reads the record of a file that must already be on disk. A missing file is reported with EXPECT
// because ASSERT can't be used in a function that returns a value; the caller then goes on with an
// empty record.
FileItem itemAt(const TempDir& dir, const QByteArray& name) {
    const std::optional<FileItem> item = FileItem::make(dir.url(name));
    EXPECT_TRUE(item) << name.constData();
    return item.value_or(FileItem());
}

// Builds a record with no file behind it, for pages that depend on the record alone. The fixed
// modification time keeps it the same on every run, and the allocated size stays at its default
// unless the test sets it.
FileItem fakeItem(const QString& name, FileItem::Kind kind, int64_t size = 10) {
    FileItem item;
    item.parent = QUrl(QStringLiteral("file:///nowhere/"));
    item.name = name;
    item.kind = kind;
    item.size = size;
    item.modified = Date::fromUnix(1700000000.0);
    return item;
}

// A view already on screen, which matters because a hidden inspector ignores show. At 300 wide its
// content is 300 - 32 = 268, the width the meter test expects.
struct Inspector {
    InspectorView view;
    Inspector() {
        view.resize(300, 800);
        view.show();
    }
    // Gives the first row of that object name, or null when the page has none, so a test can also
    // check that a row is absent.
    QWidget* row(const char* name) const {
        for (QWidget* w : view.rows())
            if (w->objectName() == QLatin1String(name)) return w;
        return nullptr;
    }
    // The section titles from top to bottom. The static cast relies on every row named
    // inspectorSection being a QLabel.
    QStringList sections() const {
        QStringList words;
        for (QWidget* w : view.rows())
            if (w->objectName() == QLatin1String("inspectorSection"))
                words.append(static_cast<QLabel*>(w)->text());
        return words;
    }
    // Waits for the next factsArrived and returns false on a timeout. Call it right after show,
    // before any events run: a signal sent before the connection is made here would be missed. The
    // signal's flag goes to applied, which keeps its old value if nothing arrived.
    bool waitForFacts(bool* applied = nullptr) {
        std::optional<bool> arrived;
        // Keeps the first answer: once arrived holds false, a later true leaves it false.
        const auto connection = QObject::connect(&view, &InspectorView::factsArrived,
                                                 [&](bool ok) { arrived = arrived.value_or(ok); });
        const bool done = waitUntil([&] { return arrived.has_value(); });
        // The lambda refers to a local of this call, so it must not outlive it; a later signal
        // would write into a dead variable.
        QObject::disconnect(connection);
        if (applied && arrived) *applied = *arrived;
        return done;
    }
};

TEST(InspectorView, WidthRuleAndHiddenInspectorRecordsNothing) {
    // The margins take 32, and the result never drops below 200: 232 gives 200, 100 would give 68
    // and is raised to 200, 300 gives 268.
    EXPECT_EQ(InspectorView::contentWidth(232), 200);
    EXPECT_EQ(InspectorView::contentWidth(100), 200);
    EXPECT_EQ(InspectorView::contentWidth(300), 268);
    InspectorView view;
    view.hide();
    // A hidden inspector must drop the call altogether: no items kept, no token spent, no rows
    // built.
    view.show({fakeItem("a.txt", FileItem::Kind::file)}, QUrl("file:///nowhere/"));
    EXPECT_TRUE(view.items().isEmpty());
    EXPECT_EQ(view.showToken(), 0u);
    EXPECT_TRUE(view.rows().isEmpty());
}

TEST(InspectorView, PictureShowsItsFactsAndPlaceAsTheyArrive) {
    TempDir dir;
    writePhoto(dir, "photo.jpg");
    Inspector inspector;
    inspector.view.show({itemAt(dir, "photo.jpg")}, dir.url({}, true));
    // Before the facts: the inspector's own rows.
    EXPECT_EQ(factLabels(pageFacts(inspector.view)),
              (QStringList{"Size", "Created", "Modified", "Where"}));
    bool applied = false;
    ASSERT_TRUE(inspector.waitForFacts(&applied));
    ASSERT_TRUE(applied);
    const QList<Fact> facts = pageFacts(inspector.view);
    // The late facts are put in their places instead of being added at the end: Dimensions and
    // Camera after Size, Opened before Where.
    EXPECT_EQ(factLabels(facts), (QStringList{"Size", "Dimensions", "Camera", "Created", "Modified", "Opened",
                                              "Where"}));
    EXPECT_EQ(factValue(facts, "Dimensions"), "40 × 30");
    EXPECT_EQ(factValue(facts, "Camera"), "Canon EOS 5D");
    // The place is a label of its own and not one of the fact rows, so it is found by name. The
    // cast gives null both for a missing row and for one that isn't a label.
    auto* place = qobject_cast<QLabel*>(inspector.row("inspectorLocation"));
    ASSERT_TRUE(place);
    EXPECT_FALSE(place->isHidden());
    EXPECT_EQ(place->text(), "48.85837° N, 2.29448° E");
    auto* name = qobject_cast<QLabel*>(inspector.row("inspectorName"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), DisplayName::shown(QStringLiteral("photo.jpg")));
    EXPECT_EQ(inspector.sections(), (QStringList{"TAGS", "OPEN WITH", "PERMISSIONS", "OPTIONS"}));
}

TEST(InspectorView, PdfShowsPagesAndVersion) {
    TempDir dir;
    writePdf(dir, "report.pdf", 2);
    Inspector inspector;
    inspector.view.show({itemAt(dir, "report.pdf")}, dir.url({}, true));
    ASSERT_TRUE(inspector.waitForFacts());
    const QList<Fact> facts = pageFacts(inspector.view);
    EXPECT_EQ(factValue(facts, "Pages"), "2");
    // Only the major version is checked, so the test doesn't depend on which 1.x the file was
    // written as.
    EXPECT_TRUE(factValue(facts, "Version").startsWith("1.")) << factValue(facts, "Version").toStdString();
}

TEST(InspectorView, AnItemWithADeleteAfterDateSaysWhenItGoesToTheTrash) {
    TempDir dir;
    dir.writeFile("dated.txt");
    dir.writeFile("plain.txt");
    // Noon three calendar days ahead, in the local zone.
    Expiry::set(Date::fromDateTime(QDateTime(QDate::currentDate().addDays(3), QTime(12, 0))),
                dir.url("dated.txt"));
    Inspector inspector;
    inspector.view.show({itemAt(dir, "dated.txt")}, dir.url({}, true));
    ASSERT_TRUE(inspector.waitForFacts());
    QList<Fact> facts = pageFacts(inspector.view);
    const QStringList labels = factLabels(facts);
    // Guards the mid call below, which needs at least two labels to start from a valid index.
    ASSERT_GE(labels.size(), 2);
    EXPECT_EQ(labels.mid(labels.size() - 2), (QStringList{"Where", "Delete after"}));
    // Days are counted by the calendar, not by hours. Run at 23:00, noon three days ahead is 61
    // hours away; run at 01:00 it is 83. Rounding the hours down would give 2 in the first case
    // and rounding them up 4 in the second, yet both must say 3.
    EXPECT_EQ(factValue(facts, "Delete after"), "Moves to the Trash in 3 days");

    // The same view moves on to a file without a date, so the row of the previous page must not
    // stay behind.
    inspector.view.show({itemAt(dir, "plain.txt")}, dir.url({}, true));
    ASSERT_TRUE(inspector.waitForFacts());
    EXPECT_EQ(factValue(pageFacts(inspector.view), "Delete after"), "<none>");
}

TEST(InspectorView, FactsOfAFileReplacedMeanwhileAreDropped) {
    TempDir dir;
    writePhoto(dir, "photo.jpg", 40, 30);
    // The record has to be made before the rename: it describes the first picture, while its path
    // will soon lead to the second.
    const FileItem listed = itemAt(dir, "photo.jpg");
    // Replaced by another picture after the listing made its record.
    writePhoto(dir, "other.jpg", 64, 48);
    // Renaming over an existing name puts a different file in its place, which writing into the
    // old file would not do.
    ASSERT_EQ(::rename(dir.path("other.jpg").constData(), dir.path("photo.jpg").constData()), 0);
    Inspector inspector;
    inspector.view.show({listed}, dir.url({}, true));
    // Starts as true so that the false expected below can only have come from the signal.
    bool applied = true;
    ASSERT_TRUE(inspector.waitForFacts(&applied));
    // Facts that are dropped are still announced, with false, so a waiting caller doesn't run into
    // its timeout.
    EXPECT_FALSE(applied);
    EXPECT_EQ(factValue(pageFacts(inspector.view), "Dimensions"), "<none>");
    // The new record of the same name gets the new file's facts.
    inspector.view.show({itemAt(dir, "photo.jpg")}, dir.url({}, true));
    ASSERT_TRUE(inspector.waitForFacts(&applied));
    EXPECT_TRUE(applied);
    EXPECT_EQ(factValue(pageFacts(inspector.view), "Dimensions"), "64 × 48");
}

TEST(InspectorView, AnOlderPagesFactsNeverReachANewerPage) {
    TempDir dir;
    writePhoto(dir, "a.jpg", 40, 30);
    writePhoto(dir, "b.jpg", 20, 10);
    Inspector inspector;
    inspector.view.show({itemAt(dir, "a.jpg")}, dir.url({}, true));
    // No events run between the two calls, so the second page replaces the first before any facts
    // of the first can be delivered. The different picture sizes show whose facts ended up on the
    // page.
    inspector.view.show({itemAt(dir, "b.jpg")}, dir.url({}, true));
    ASSERT_TRUE(inspector.waitForFacts());
    EXPECT_EQ(factValue(pageFacts(inspector.view), "Dimensions"), "20 × 10");
    // Let any late work of the first page finish: nothing changes.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(factValue(pageFacts(inspector.view), "Dimensions"), "20 × 10");
}

TEST(InspectorView, ThumbnailReplacesTheIconOnlyOnItsOwnPage) {
    TempDir dir;
    writePhoto(dir, "a.jpg");
    writePhoto(dir, "b.jpg");
    Inspector inspector;
    // The callbacks are kept instead of being called, so the test chooses when each thumbnail
    // arrives and in which order.
    QList<std::function<void(const QImage&)>> pending;
    QList<QUrl> asked;
    InspectorView::Services services;
    services.thumbnail = [&](const FileItem& item, int size, std::function<void(const QImage&)> done) {
        asked.append(item.url());
        EXPECT_EQ(size, 360);
        pending.append(std::move(done));
    };
    services.textPreview = [](const QUrl& url, int) -> QWidget* {
        // Null means there is no text preview, and the page then shows the icon row and asks for a
        // thumbnail.
        return url.path().endsWith(".txt") ? new QLabel(QStringLiteral("preview")) : nullptr;
    };
    inspector.view.setServices(services);
    inspector.view.show({itemAt(dir, "a.jpg")}, dir.url({}, true));
    inspector.view.show({itemAt(dir, "b.jpg")}, dir.url({}, true));
    // Both requests are made inside show itself, without waiting for events; pending[0] belongs to
    // a.jpg and pending[1] to b.jpg.
    ASSERT_EQ(pending.size(), 2);
    auto* icon = qobject_cast<QLabel*>(inspector.row("inspectorIcon"));
    ASSERT_TRUE(icon);
    // The cache key changes when the label gets another pixmap, so comparing keys shows whether
    // the icon was replaced without comparing pixels.
    const qint64 before = icon->pixmap().cacheKey();
    QImage red(100, 100, QImage::Format_RGB32);
    red.fill(Qt::red);
    pending[0](red); // the first page's thumbnail arrives late
    EXPECT_EQ(icon->pixmap().cacheKey(), before);
    pending[1](red);
    EXPECT_NE(icon->pixmap().cacheKey(), before);
    // The middle pixel is looked at because it lies inside the picture however the edges are
    // drawn.
    EXPECT_EQ(icon->pixmap().toImage().pixelColor(icon->pixmap().width() / 2, icon->pixmap().height() / 2),
              QColor(Qt::red));

    // A file whose contents are only in the cloud asks for none; a text file shows its preview instead.
    FileItem dataless = itemAt(dir, "a.jpg");
    // Only the flag differs from the record used above, so the missing request is due to the flag
    // and not to the file.
    dataless.flags |= FileItem::datalessFlag;
    inspector.view.show({dataless}, dir.url({}, true));
    EXPECT_EQ(factValue(pageFacts(inspector.view), "Cloud"), "In the cloud only");
    dir.writeFile("notes.txt", "text");
    inspector.view.show({itemAt(dir, "notes.txt")}, dir.url({}, true));
    // Still the two requests for a.jpg and b.jpg: neither the cloud file nor the text file added
    // one.
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(inspector.row("inspectorIcon"));
}

TEST(InspectorView, ReshowingAFileWhosePreviewIsBeingEditedKeepsThePage) {
    TempDir dir;
    dir.writeFile("notes.txt", "text");
    Inspector inspector;
    bool editing = false;
    InspectorView::Services services;
    services.textPreview = [](const QUrl&, int) -> QWidget* { return new QLabel(QStringLiteral("editor")); };
    services.previewIsEditing = [&](QWidget*) { return editing; };
    inspector.view.setServices(services);
    const FileItem item = itemAt(dir, "notes.txt");
    inspector.view.show({item}, dir.url({}, true));
    const quint64 token = inspector.view.showToken();
    // The preview is the first row of the page. Its address is kept to prove later that the very
    // same widget is still there, and not a new one that looks alike.
    QWidget* editor = inspector.view.rows().first();
    editing = true;
    inspector.view.show({item}, dir.url({}, true));
    // While the preview is being edited, showing the same file again builds nothing. A rebuild
    // would throw away the editor and what was typed in it.
    EXPECT_EQ(inspector.view.showToken(), token);
    EXPECT_EQ(inspector.view.rows().first(), editor);
    editing = false;
    inspector.view.show({item}, dir.url({}, true));
    // With the editing over, the same call builds a new page, and the token goes up by exactly
    // one.
    EXPECT_EQ(inspector.view.showToken(), token + 1);
}

TEST(InspectorView, SymbolicLinkShowsWhereItPointsAndNoSize) {
    TempDir dir;
    // The target is never created, so the page has to describe the link itself. The path is shown
    // just as it is stored in the link, relative and unresolved.
    dir.makeSymlink("shortcut", "../target/file.txt");
    Inspector inspector;
    inspector.view.show({itemAt(dir, "shortcut")}, dir.url({}, true));
    ASSERT_TRUE(inspector.waitForFacts());
    const QList<Fact> facts = pageFacts(inspector.view);
    EXPECT_EQ(factValue(facts, "Points to"), "../target/file.txt");
    EXPECT_EQ(factValue(facts, "Size"), "<none>");
    EXPECT_FALSE(inspector.sections().contains("OPEN WITH"));
}

TEST(InspectorView, SizeRowRules) {
    // One file size with the space it takes on disk, and whether the Size row should mention that
    // space.
    struct Case {
        int64_t size;
        int64_t allocated;
        bool onDisk;
    };
    // A file of 5,000,000 with a fifth of it allocated gets the suffix, while one with half of it
    // allocated doesn't. Nothing allocated adds no suffix either, and an empty file reads "Zero
    // bytes" with nothing after it.
    const QList<Case> cases = {
        {5000000, 1000000, true}, {1000000, 0, false}, {5000000, 2500000, false}, {0, 0, false}};
    for (const Case& c : cases) {
        Inspector inspector;
        FileItem item = fakeItem("sparse.img", FileItem::Kind::file, c.size);
        item.allocatedSize = c.allocated;
        inspector.view.show({item}, QUrl("file:///nowhere/"));
        const QString size = factValue(pageFacts(inspector.view), "Size");
        EXPECT_EQ(size.endsWith(" on disk)"), c.onDisk) << size.toStdString();
        if (c.size == 0) {
            EXPECT_EQ(size, "Zero bytes");
        }
    }
}

TEST(InspectorView, FolderPageMeasuresAndUpdatesOnlyItsOwnPage) {
    TempDir dir;
    dir.makeFolder("Projects");
    const FileItem folder = itemAt(dir, "Projects");
    // Stands for what the folder size service knows at the moment: empty means not measured yet,
    // which makes the page ask for a measurement.
    std::optional<InspectorView::Services::FolderSize> measured;
    QList<QUrl> requested;
    Inspector inspector;
    InspectorView::Services services;
    services.folderSize = [&](const QUrl&) { return measured; };
    services.requestFolderSize = [&](const QUrl& url) { requested.append(url); };
    inspector.view.setServices(services);
    inspector.view.show({folder}, dir.url({}, true));
    EXPECT_EQ(factValue(pageFacts(inspector.view), "Size"), "Measuring…");
    EXPECT_EQ(requested.size(), 1);
    EXPECT_FALSE(inspector.sections().contains("OPEN WITH"));

    measured = InspectorView::Services::FolderSize{2500000, 1234};
    const QString path = QString::fromUtf8(dir.path("Projects"));
    // The signal carries only the path, so the page fetches the figures through the folderSize
    // service. That is why measured is set before the signal is sent.
    Q_EMIT FolderSizes::shared().measured(path);
    QCoreApplication::processEvents();
    // The count goes through QLocale because its digit grouping follows the machine's locale.
    // Sizes count in thousands: 2,500,000 bytes read as 2.5 MB.
    EXPECT_EQ(factValue(pageFacts(inspector.view), "Size"),
              "2.5 MB · " + QLocale().toString(1234) + " files");

    // The folder changed: its size shown is measured again.
    measured.reset();
    // A change in another folder must not start a measurement, so the number of requests stays at
    // one.
    Q_EMIT FolderSizes::shared().invalidated({QString::fromUtf8(dir.path("elsewhere"))});
    QCoreApplication::processEvents();
    EXPECT_EQ(requested.size(), 1);
    Q_EMIT FolderSizes::shared().invalidated({path});
    QCoreApplication::processEvents();
    EXPECT_EQ(factValue(pageFacts(inspector.view), "Size"), "Measuring…");
    // The change in the shown folder brought "Measuring…" back and made exactly one more request.
    EXPECT_EQ(requested.size(), 2);
    measured = InspectorView::Services::FolderSize{3000000, 1235};
    Q_EMIT FolderSizes::shared().measured(path);
    QCoreApplication::processEvents();
    EXPECT_EQ(factValue(pageFacts(inspector.view), "Size"),
              "3 MB · " + QLocale().toString(1235) + " files");

    // Another selection before the measurement: the late arrival changes nothing.
    measured.reset();
    inspector.view.show({folder}, dir.url({}, true));
    inspector.view.show({fakeItem("a.txt", FileItem::Kind::file)}, dir.url({}, true));
    const quint64 token = inspector.view.showToken();
    measured = InspectorView::Services::FolderSize{1, 1};
    // The folder's page is gone by now. Its result must neither rebuild the current page, which
    // would change the token, nor alter the items it holds.
    Q_EMIT FolderSizes::shared().measured(path);
    QCoreApplication::processEvents();
    EXPECT_EQ(inspector.view.showToken(), token);
    EXPECT_EQ(inspector.view.items().first().name, "a.txt");
}

TEST(InspectorView, FolderSummaryShowsTheVolumeMeterAndFollowsDiskSpace) {
    TempDir dir;
    int64_t free = 50;
    Inspector inspector;
    InspectorView::Services services;
    services.volume = [](const QUrl&) { return InspectorView::Services::Volume{QString(), 1000}; };
    // Reads the local anew at each call, so the later change of free is seen without setting the
    // services again.
    services.freeSpace = [&](const QUrl&) { return std::optional<int64_t>(free); };
    inspector.view.setServices(services);
    // With no items selected the page is about the folder itself, and shows its volume.
    inspector.view.show({}, dir.url({}, true));
    auto* title = qobject_cast<QLabel*>(inspector.row("inspectorTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), DisplayName::shown(FileUrl::lastComponent(dir.url())));
    EXPECT_TRUE(inspector.sections().contains("DISK"));
    auto* text = qobject_cast<QLabel*>(inspector.row("inspectorFreeSpace"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "50 bytes free of 1 KB");
    QWidget* meter = inspector.row("inspectorMeter");
    ASSERT_TRUE(meter);
    EXPECT_EQ(meter->width(), 268);
    // 50 of 1000 is 5 percent free, which colours the meter red; the 600 set below is 60 percent,
    // which brings the accent colour.
    EXPECT_EQ(meter->property("tint").value<QColor>(), QColor(Qt::red));
    const QList<QWidget*> rows = inspector.view.rows();
    free = 600;
    // The signal carries no figures: the page has to ask freeSpace again.
    Q_EMIT DiskSpace::shared().changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(text->text(), "600 bytes free of 1 KB");
    EXPECT_EQ(meter->property("tint").value<QColor>(), Theme::accent());
    EXPECT_EQ(inspector.view.rows(), rows); // redrawn, not rebuilt
}

TEST(InspectorView, SeveralItemsShowPillsTotalsAndTheirSections) {
    Inspector inspector;
    QList<FileItem> items = {fakeItem("Folder", FileItem::Kind::folder, 0),
                             fakeItem("a.png", FileItem::Kind::file, 100),
                             fakeItem("b.jpg", FileItem::Kind::file, 200)};
    InspectorView::Services services;
    // The folder stays unmeasured, so the total is the two files alone: 100 + 200 = 300 bytes.
    services.folderSize = [](const QUrl&) { return std::optional<InspectorView::Services::FolderSize>(); };
    inspector.view.setServices(services);
    inspector.view.show(items, QUrl("file:///nowhere/"));
    EXPECT_EQ(static_cast<QLabel*>(inspector.row("inspectorTitle"))->text(), "3 items");
    QStringList pills;
    for (auto* pill : inspector.row("inspectorPills")->findChildren<KindPill*>())
        pills.append(pill->text());
    // Files are grouped by kind and not by extension: a png and a jpg make "2 images". The larger
    // group comes first.
    EXPECT_EQ(pills, (QStringList{"2 images", "1 folder"}));
    EXPECT_EQ(factValue(pageFacts(inspector.view), "Total"), "300 bytes"); // the folder isn't measured
    // OPEN WITH is left out because a folder is among the items; the selection of files alone
    // further down has it.
    EXPECT_EQ(inspector.sections(), (QStringList{"TAGS", "PERMISSIONS", "OPTIONS"}));

    // Five kinds: the four most frequent.
    items = {fakeItem("a.png", FileItem::Kind::file), fakeItem("b.png", FileItem::Kind::file),
             fakeItem("c.mp3", FileItem::Kind::file), fakeItem("d.mp3", FileItem::Kind::file),
             fakeItem("e.zip", FileItem::Kind::file), fakeItem("f.zip", FileItem::Kind::file),
             fakeItem("g.pdf", FileItem::Kind::file), fakeItem("h.pdf", FileItem::Kind::file),
             fakeItem("i.mp4", FileItem::Kind::file)};
    inspector.view.show(items, QUrl("file:///nowhere/"));
    // Pictures, sounds, archives and PDFs come twice each and the film once, so the film is the
    // one without a pill.
    EXPECT_EQ(inspector.row("inspectorPills")->findChildren<KindPill*>().size(), 4);
    EXPECT_TRUE(inspector.sections().contains("OPEN WITH"));
}

TEST(InspectorView, ServerFolderShowsTheSummaryWithoutEditors) {
    Inspector inspector;
    const QUrl root("kestrove-remote:/.kestrove-remote/6F9619FF-8B86-D011-B42D-00C04FC964FF/");
    inspector.view.show({}, root);
    QList<Fact> facts = pageFacts(inspector.view);
    // With no serverName service the row falls back to "Server". The path is given relative to the
    // server's root, so the leading parts of this URL don't show.
    EXPECT_EQ(facts, (QList<Fact>{{"Server", "Server"}, {"Path", "/"}}));
    EXPECT_TRUE(inspector.sections().isEmpty());

    QList<FileItem> items = {fakeItem("docs", FileItem::Kind::folder, 0),
                             fakeItem("a.txt", FileItem::Kind::file, 700),
                             fakeItem("b.txt", FileItem::Kind::file, 300)};
    InspectorView::Services services;
    services.serverName = [](const QUrl&) { return std::optional<QString>("Studio NAS"); };
    inspector.view.setServices(services);
    inspector.view.show(items, root);
    facts = pageFacts(inspector.view);
    // 700 + 300 = 1000 bytes make 1 KB. The folder's size isn't known, so the text says that
    // folders come on top.
    EXPECT_EQ(facts, (QList<Fact>{{"Server", "Studio NAS"}, {"Size", "1 KB plus folders"}}));
}

} // namespace

namespace {

// A long name wraps onto as many lines as it needs: none is cut off below.
TEST(InspectorView, ALongNameShowsAllItsLines) {
    TempDir dir;
    // The trailing underscore is there because long is a keyword.
    const QByteArray long_ = "a quarterly report for the board of directors 2026 final.pdf";
    dir.writeFile(long_, "x");
    Inspector inspector;
    inspector.view.show({itemAt(dir, long_)}, dir.url({}, true));
    auto* name = qobject_cast<QLabel*>(inspector.row("inspectorName"));
    ASSERT_TRUE(name);
    // The label has no useful height until it is visible and laid out.
    ASSERT_TRUE(waitUntil([&] { return name->isVisible() && name->height() > 0; }));
    QCoreApplication::processEvents();
    EXPECT_GE(name->height(), name->heightForWidth(name->width()));
    // Makes sure the name really needs more than two lines at this width; with a name that fits on
    // one, the check above would prove nothing.
    EXPECT_GT(name->heightForWidth(name->width()), name->fontMetrics().lineSpacing() * 2);
}

} // namespace
