/*
 * Checks the texts shown for items, sizes, dates and counts, first the helpers in Format and then
 * sentences built by many windows and panels. The items are made in memory, so a result depends on
 * name, kind and size rather than on files on disk. Locale tests replace the process-wide default
 * QLocale and set the system's back at their end, and the test of shown names does the same with a
 * stored preference. The translation tests install a small QTranslator with recognisable answers,
 * build their texts while it is installed, remove it and then compare. All of that state is shared
 * by the whole process, so a test that leaves it changed would alter the ones after it.
 */
#include "FileCore/Remote/RemoteFileItem.h"
#include "Library/LibraryView.h"
#include "Menus/ContextMenu.h"
#include "Operations/ProgressPanel.h"
#include "Pdf/EditPagesView.h"
#include "Pdf/PdfTools.h"
#include "Places/Eject.h"
#include "Remote/RemoteTransfers.h"
#include "Remote/ServerFormModel.h"
#include "Remote/ServerWindow.h"
#include "Rules/RuleEditor.h"
#include "Rules/RuleRows.h"
#include "Rules/SizeAlertsPage.h"
#include "Start/StartCards.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Tools/Compare/FolderDiffModel.h"
#include "Tools/EditInfo/PhotoDatesWindow.h"
#include "Tools/Organize/MoveByRuleView.h"
#include "Tools/Organize/OrganizePlanList.h"
#include "Tools/Small/VersionsWindow.h"
#include "Windows/Shelf.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// The parent is the same for every item made here, so two results can differ only through name,
// kind or size.
FileItem item(const QString& name, FileItem::Kind kind, int64_t size = 0) {
    FileItem i;
    i.parent = FileUrl::fromPath("/tmp/", true);
    i.name = name;
    i.kind = kind;
    i.size = size;
    return i;
}

TEST(Format, KindTexts) {
    EXPECT_EQ(Format::kindText(item(QStringLiteral("a"), FileItem::Kind::folder)), QStringLiteral("Folder"));
    EXPECT_EQ(Format::kindText(item(QStringLiteral("a"), FileItem::Kind::symlink)), QStringLiteral("Link"));
    // No target is given, so the kind after "Link to " comes from the link's own name. The name
    // "a" above has no extension to go by and gives the bare "Link".
    EXPECT_EQ(Format::kindText(item(QStringLiteral("a.pdf"), FileItem::Kind::symlink)),
              QStringLiteral("Link to ") + Format::kindText(item(QStringLiteral("a.pdf"), FileItem::Kind::file)));

    EXPECT_EQ(Format::kindText(item(QStringLiteral("README"), FileItem::Kind::file)),
              QStringLiteral("Document"));
    // An extension without a known type is put in capitals in front of "file": "zzqq" becomes
    // "ZZQQ file". A name without an extension, as above, is a "Document".
    EXPECT_EQ(Format::kindText(item(QStringLiteral("x.zzqq"), FileItem::Kind::file)),
              QStringLiteral("ZZQQ file"));
    // The exact words for a PDF are left open; the checks hold for any text that isn't empty and
    // begins with a capital.
    const QString pdf = Format::kindText(item(QStringLiteral("r.pdf"), FileItem::Kind::file));
    EXPECT_FALSE(pdf.isEmpty());
    EXPECT_TRUE(pdf.at(0).isUpper()) << pdf.toStdString();
    // The cache answers the same text again.
    EXPECT_EQ(Format::kindText(item(QStringLiteral("other.pdf"), FileItem::Kind::file)), pdf);
}

// A pipe, socket or device on a server shows as what it is, with no size.
TEST(Format, ServerItemsThatAreNeitherFilesNorFolders) {
    const RemoteLocation folder(QUuid::createUuid(), QStringLiteral("/k"));
    // The path used for each case ends in ".txt", which would otherwise decide the kind. The
    // expected texts therefore show that `special` wins over the extension, and that both sorts of
    // device share one word.
    const struct {
        RemoteItem::Special special;
        const char* kind;
    } cases[] = {{RemoteItem::Special::fifo, "Named pipe"},
                 {RemoteItem::Special::socket, "Socket"},
                 {RemoteItem::Special::characterDevice, "Device"},
                 {RemoteItem::Special::blockDevice, "Device"}};
    for (const auto& c : cases) {
        RemoteItem remote(QStringLiteral("/k/queue.txt"), false, 0);
        remote.special = c.special;
        const FileItem shown = RemoteFileItem::make(remote, folder);
        EXPECT_EQ(Format::kindText(shown), QString::fromLatin1(c.kind));
        // An ordinary file of no bytes reads "Zero bytes", so the dashes here come from the
        // special kind and not from a size of 0.
        EXPECT_EQ(Format::sizeColumn(shown, std::nullopt), QStringLiteral("--"));
    }
    // The same path without a special kind stays an ordinary file.
    const FileItem plain = RemoteFileItem::make(RemoteItem(QStringLiteral("/k/queue.txt"), false, 0), folder);
    EXPECT_EQ(plain.kind, FileItem::Kind::file);
}

TEST(Format, ShownNames) {
    auto& d = UserDefaults::standard();
    Preferences::registerDefaults();
    struct Case {
        const char* name;
        FileItem::Kind kind;
        bool showExtensions;
        const char* shown;
    };
    // A leading dot begins a hidden file's name and a trailing dot has nothing after it, so
    // neither marks an extension to drop. A folder keeps what follows its dot, as in "my.folder".
    // The endings ".app" of a package and ".localized" of a folder go even when extensions are
    // shown.
    const Case cases[] = {
        {"report.pdf", FileItem::Kind::file, true, "report.pdf"},
        {"report.pdf", FileItem::Kind::file, false, "report"},
        {".profile", FileItem::Kind::file, false, ".profile"},
        {"trailing.", FileItem::Kind::file, false, "trailing."},
        {"my.folder", FileItem::Kind::folder, false, "my.folder"},
        {"Tool.app", FileItem::Kind::package, true, "Tool"},
        {"Stuff.localized", FileItem::Kind::folder, true, "Stuff"},
    };
    for (const Case& c : cases) {
        // displayName takes no argument for this setting and reads it from the preferences, so it
        // has to be written before each call.
        d.setValue(QStringLiteral("ShowExtensions"), c.showExtensions);
        EXPECT_EQ(Format::displayName(item(QString::fromUtf8(c.name), c.kind)), QString::fromUtf8(c.shown))
            << c.name;
    }
    // Removing the value lets the registered default apply again. Without this the last case's
    // `true` would stay for later tests.
    d.remove(QStringLiteral("ShowExtensions"));
}

TEST(Format, SizesAndDates) {
    // The C locale fixes the decimal point. With the machine's own locale "1.3 MB" could come out
    // as "1,3 MB" and the checks below would fail.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::file, 0)),
              QStringLiteral("Zero bytes"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::file, 1)),
              QStringLiteral("1 byte"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::file, 532)),
              QStringLiteral("532 bytes"));
    // Units are steps of 1000, and the decimals grow with the unit: 12'345 bytes are 12.345 KB and
    // show none, 1'260'000 are 1.26 MB and round to 1.3, and 3'450'000'000 keep two as 3.45 GB.
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::file, 12'345)),
              QStringLiteral("12 KB"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::file, 1'260'000)),
              QStringLiteral("1.3 MB"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::file, 3'450'000'000)),
              QStringLiteral("3.45 GB"));
    // A link shows dashes although it has a size of 40 bytes, since kind is looked at before size.
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::symlink, 40)),
              QStringLiteral("--"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::package, 0)),
              QStringLiteral("--"));
    // A folder's size comes in as the second argument. Left out, it is unknown and shows dashes; a
    // given 0 is a real answer and shows "Zero bytes".
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::folder)), QStringLiteral("--"));
    EXPECT_EQ(Format::sizeColumn(item(QStringLiteral("a"), FileItem::Kind::folder), 0),
              QStringLiteral("Zero bytes"));

    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(Format::date(std::nullopt), QStringLiteral("--"));
    // One second after the Unix epoch still counts as no date, while two seconds after it is the
    // first value tried here that is shown as one.
    EXPECT_EQ(Format::date(Date::fromUnix(1.0)), QStringLiteral("--"));
    EXPECT_NE(Format::date(Date::fromUnix(2.0)), QStringLiteral("--"));
    // One moment serves both as the date and as the present, so midnight passing while the test
    // runs can't turn today into yesterday.
    EXPECT_TRUE(Format::date(Date::fromDateTime(now), now).startsWith(QStringLiteral("Today at ")));
    EXPECT_TRUE(
        Format::date(Date::fromDateTime(now.addDays(-1)), now).startsWith(QStringLiteral("Yesterday at ")));
    EXPECT_FALSE(
        Format::date(Date::fromDateTime(now.addDays(-3)), now).startsWith(QStringLiteral("Yesterday")));
    QLocale::setDefault(QLocale::system());
}

TEST(Format, DatesAndSizesAreWrittenTheLocalesWay) {
    // The present is fixed and lies 88 days after the date shown, far from the range where "Today"
    // or "Yesterday" would replace the day.
    const QDateTime now(QDate(2024, 6, 1), QTime(12, 0));
    const Date march = Date::fromDateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 30)));
    // The locale decides the decimal sign and the form of the date but not the unit: French has
    // "43,02 GB" with a comma and the same "GB" as English.
    struct Case {
        QLocale locale;
        const char* size;
        const char* small;
        const char* day;
    } cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), "43,02 GB", "1,2 MB", "5. März 2024"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "43.02 GB", "1.2 MB", "Mar 5, 2024"},
        {QLocale(QLocale::French, QLocale::France), "43,02 GB", "1,2 MB", "5 mars 2024"},
    };
    for (const Case& c : cases) {
        QLocale::setDefault(c.locale);
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(Format::byteCount(43'020'000'000), QString::fromUtf8(c.size));
        EXPECT_EQ(Format::byteCount(1'234'567), QString::fromUtf8(c.small));
        // Only the start is compared, because the time after " at " is also written in each
        // locale's own way.
        EXPECT_TRUE(Format::date(march, now).startsWith(QString::fromUtf8(c.day) + QStringLiteral(" at ")))
            << Format::date(march, now).toStdString();
    }
    QLocale::setDefault(QLocale::system());
}

// Only the home folder itself gets the special name. A folder inside it goes by its last
// component, and the root, which has none, shows as "/". The path is taken from the environment,
// so the test holds for whichever account runs it.
TEST(Format, TheHomeFolderIsCalledHome) {
    EXPECT_EQ(Format::folderTitle(FileUrl::fromPath(qgetenv("HOME"), true)), QStringLiteral("Home"));
    EXPECT_EQ(Format::folderTitle(FileUrl::fromPath(qgetenv("HOME") + "/Projects/", true)),
              QStringLiteral("Projects"));
    EXPECT_EQ(Format::folderTitle(FileUrl::fromPath("/", true)), QStringLiteral("/"));
}

} // namespace

TEST(Format, CountsTakeTheTranslationsPluralForms) {
    // English's own two forms without a translation.
    EXPECT_EQ(LN("%n result", "%n results", 1), QStringLiteral("1 result"));
    // Zero takes the plural form in English.
    EXPECT_EQ(LN("%n result", "%n results", 0), QStringLiteral("0 results"));
    EXPECT_EQ(LN("%n result", "%n results", 2), QStringLiteral("2 results"));
    // A translation picks its form by the count, as its language counts.
    struct Translator final : QTranslator {
        QString translate(const char*, const char* source, const char*, int n) const override {
            // Answers only the plural source, so "1 wynik" below also shows that LN looks a text
            // up by its plural even when the count is 1. An empty answer means no translation.
            if (QByteArray(source) != "%n results") return {};
            return n == 1  ? QStringLiteral("%n wynik")
                   : n < 5 ? QStringLiteral("%n wyniki")
                           : QStringLiteral("%n wyników");
        }
        // A QTranslator without a loaded file counts as empty, and installTranslator then returns
        // false and sends no language change. Answering false makes this one count as loaded.
        bool isEmpty() const override { return false; }
    } translator;
    QCoreApplication::installTranslator(&translator);
    // The counts 1, 3 and 7 reach the three branches of the translator once each.
    const QStringList forms = {LN("%n result", "%n results", 1), LN("%n result", "%n results", 3),
                               LN("%n result", "%n results", 7)};
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(forms, (QStringList{"1 wynik", "3 wyniki", "7 wyników"}));
}

// Every text with a count hands the whole sentence and the count to the
// translator, which picks its language's form: none is put together from an
// English noun and an "s".
TEST(Format, TextsWithACountAreWholeSentencesInTheTranslatorsPluralForms) {
    // Answers any text that carries a count with the count it was given.
    struct Translator final : QTranslator {
        QString translate(const char*, const char* source, const char*, int n) const override {
            // Qt passes a count of -1 for a text that carries none; such texts stay untranslated.
            if (n < 0 || !QByteArray(source).contains("%n")) return {};
            // The source keeps its "%n", which is filled in after the translator has answered. For
            // "%n items" and 1 the answer is "«%n items:1»", and the shown text becomes "«1
            // items:1»".
            return QStringLiteral("«%1:%2»").arg(QString::fromUtf8(source)).arg(n);
        }
        bool isEmpty() const override { return false; }
    } translator;
    QCoreApplication::installTranslator(&translator);
    // The texts are built while this array is initialised, so it has to stand between installing
    // and removing the translator.
    const struct {
        QString text;
        const char* source; // the whole sentence the translator was asked for
        int count;
    } cases[] = {
        {ShelfController::countText(1), "%n items", 1},
        {RemoteBrowserWindowController::countText(21), "%n items", 21},
        {ServerFormModel::connectedText(3), "Connected. %n items at the top.", 3},
        {FolderDiffModel::doneText(2), "Done, with %n problems (see Edit › Show Problems).", 2},
        {MoveByRuleView::moveTitle(5), "Move %n Files", 5},
        {PhotoDatesWindow::missingMessage(1), "%n photos don't say when they were taken.", 1},
        {RuleKinds::days(7), "%n days", 7},
        {OrganizePlanText::counted(4, QStringLiteral("folder")), "%n folders", 4},
        {Format::byteCount(532), "%n bytes", 532},
    };
    QCoreApplication::removeTranslator(&translator);
    for (const auto& c : cases) {
        // Qt writes the count into the translation's "%n".
        const QString number = QString::number(c.count);
        // Repeats by hand what the translator and Qt did together. "1 items" is expected for a
        // count of 1, since the translator gives back the plural source as it is.
        const QString expected = QString::fromUtf8(c.source).replace(QStringLiteral("%n"), number);
        EXPECT_EQ(c.text, QStringLiteral("«%1:%2»").arg(expected, number)) << c.source;
    }
}

namespace {

// Texts made of a sentence and the names or numbers in it hand the whole
// sentence to the translator, with the names and numbers put in afterwards:
// none is put together from translated pieces.
TEST(Format, TextsWithNamesAndNumbersAreWholeSentencesForTheTranslator) {
    // Marks where each translated text begins and ends.
    struct Translator final : QTranslator {
        QString translate(const char*, const char* source, const char*, int) const override {
            // Place markers stay in the answer and are filled later, so names and numbers land
            // inside the marks. A sentence glued together from translated pieces would show
            // several pairs side by side.
            return u'«' + QString::fromUtf8(source) + u'»';
        }
        bool isEmpty() const override { return false; }
    } translator;
    SizeAlert over;
    over.limit = 2000;
    over.alerted = true;
    // 3000 against a limit of 2000 gives the "150% of it" expected below.
    over.lastSize = 3000;
    // With no last size set, the reason reads "not measured yet" in place of a percentage.
    SizeAlert unmeasured;
    unmeasured.limit = 2000;
    TransferProgress stalled;
    stalled.totalBytes = 4000;
    stalled.doneBytes = 1000;
    // The upload title names only the last component of this path, "in".
    const QUrl server = QUrl(QStringLiteral("sftp://host/srv/in"));
    FileItem file;
    file.name = QStringLiteral("report.txt");
    // Has to come before the sizes are made: they carry marks of their own and are pasted into the
    // expected texts, which is why some marks below are nested.
    QCoreApplication::installTranslator(&translator);
    // Sizes are texts of their own, with their units translated.
    const QString one = Format::byteCount(1000), two = Format::byteCount(2000),
                  four = Format::byteCount(4000);
    // In the page tiles the source page counts from 0 and the new place from 1: source 1 at place
    // 1 reads "Page 1, was page 2". Source 0 at place 1 hasn't moved or turned, so the label is
    // just "Page 1".
    const struct {
        QString text;
        QString whole;
    } cases[] = {
        {PageTile::accessibleLabel({QUuid(), 1, 90}, 1), "«Page 1, was page 2, turned 90 degrees»"},
        {PageTile::accessibleLabel({QUuid(), 0, 0}, 1), "«Page 1»"},
        {PageTile::caption({QUuid(), 1, 90}, 1), "«was 2 · 90°»"},
        {SizeAlerts::reviewReason(over), "«Over its limit of " + two + " · 150% of it»"},
        {SizeAlerts::reviewReason(unmeasured), "«Limit " + two + " · not measured yet»"},
        {RuleEditor::previewText({"a.txt", "b.txt"}), "«Would apply to: a.txt, b.txt»"},
        {StartTexts::freeText(2000), "«" + two + " free»"},
        {VersionsWindow::title(FileUrl::fromPath("/srv/report.txt")), "«Versions of “report.txt”»"},
        {LibraryTexts::subtitle("Home"),
         "«Your pictures, videos, music and documents in one place, from Home.»"},
        {ProgressPanelController::Job::detail(stalled, true, true, 0),
         "«Paused — «" + one + " of " + four + "»»"},
        {RemoteTransfers::title(RemoteTransfers::Mode::copy, {FileUrl::fromPath("/srv/a.txt")}, server),
         "«Uploading “a.txt” to “in”»"},
        {RemoteBrowserWindowController::failureMessage("Uploading…"), "«Uploading didn't finish.»"},
        {ContextMenu::copyTitle({file}), "«Copy “report.txt”»"},
        {ContextMenu::quickLookTitle({file}), "«Quick Look “report.txt”»"},
        {InUse::question("Disk", {{1, "Editor", {}}}, {}).buttons.value(0), "«Quit Editor and Retry»"},
        {PdfTools::PdfError::unreadable("a.pdf").description(), "«“a.pdf” couldn't be read as a PDF or picture.»"},
        {PdfTools::PdfError::locked("a.pdf").description(),
         "«“a.pdf” is protected with a password, and the right password wasn't given.»"},
    };
    QCoreApplication::removeTranslator(&translator);
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.whole);
}

} // namespace
