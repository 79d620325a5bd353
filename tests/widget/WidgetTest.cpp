/*
 * Checks the recent places widget at three levels: the feed parser with its link builders, the
 * widget inside this process, and the built program run as a child. The widget and program tests
 * write a JSON feed to Kestrove/Widget.json in a temporary folder; the widget is given that path,
 * while the program finds it through XDG_DATA_HOME. What is shown is compared as lines such as
 * "title:", "row:" with name, tab and path, "empty:" and "hint:".
 */
#include "RecentWidget.h"
#include "WidgetFeedReader.h"
#include "common/TestSupport.h"

#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cstdio>

using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

// Besides two folders and a file it has keys the parser doesn't need, "extra" and "more", which
// must not make it refuse the feed.
const QByteArray twoPlaces =
    R"({"updated":1700000000.5,"folders":[{"path":"/home/ann/Projects","name":"Projects","date":1700000000},)"
    R"({"path":"/home/ann/Down loads","name":"Down loads","date":1699999999}],)"
    R"("files":[{"path":"/home/ann/Plan & Budget.pdf","name":"Plan & Budget.pdf","date":1.25,"extra":1}],"more":[]})";

// One wrong or missing part refuses the whole feed, not just the place it is in. Two empty lists
// are still a valid feed, distinct from nullopt.
TEST(WidgetFeedReader, ReadsOnlyWholeFeeds) {
    const auto feed = WidgetFeedReader::parse(twoPlaces);
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->folders.size(), 2);
    EXPECT_EQ(feed->files.value(0).date, 1.25);
    const struct {
        const char* what;
        QByteArray json;
    } bad[] = {
        {"no files", R"({"updated":1,"folders":[]})"},
        {"date as text", R"({"updated":1,"folders":[{"path":"/a","name":"a","date":"1"}],"files":[]})"},
        {"place without a name", R"({"updated":1,"folders":[{"path":"/a","date":1}],"files":[]})"},
        {"null", R"({"updated":null,"folders":[],"files":[]})"},
        {"not JSON", "{"},
    };
    for (const auto& c : bad)
        EXPECT_EQ(WidgetFeedReader::parse(c.json), std::nullopt) << c.what;
    const auto empty = WidgetFeedReader::parse(R"({"updated":1,"folders":[],"files":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
}

// Inside a query value "&" would end the value and "#" would start the fragment, while "+" is
// often read as a space, so all are escaped. Slashes stay as they are, and "~" is passed on
// without being expanded.
TEST(WidgetFeedReader, LinksCarryTheWholePath) {
    const QUrl link = WidgetFeedReader::link(QStringLiteral("/home/ann/Plan & Budget+1 #2?.pdf"));
    EXPECT_EQ(link.toString(QUrl::FullyEncoded),
              "kestrove://open?path=/home/ann/Plan%20%26%20Budget%2B1%20%232%3F.pdf");
    EXPECT_EQ(WidgetFeedReader::link(QStringLiteral("~/Documents")).toString(QUrl::FullyEncoded),
              "kestrove://open?path=~/Documents");
}

// Without Kestrove the desktop is handed the file itself: its path's bytes,
// those that are no UTF-8 included, and the home folder for "~".
TEST(WidgetFeedReader, FileUrlsKeepThePathsBytes) {
    const QByteArray home = qgetenv("HOME");
    // The trailing slash is deliberate: "~/" joined to it must still give a single slash, as in
    // /home/ann/Caf.
    qputenv("HOME", "/home/ann/");
    // A byte that is no UTF-8 comes as a character from U+F700 plus that byte, so U+F7FF must give
    // %FF and U+F780 must give %80. In the last case a "~" further along the path is an ordinary
    // name.
    const struct {
        QString path;
        QByteArray url;
    } cases[] = {
        {QStringLiteral("/home/ann/Plan & Budget #2?.pdf"),
         "file:///home/ann/Plan%20%26%20Budget%20%232%3F.pdf"},
        {QStringLiteral("~/Caf\u00E9/x\uF7FF\uF780y"), "file:///home/ann/Caf%C3%A9/x%FF%80y"},
        {QStringLiteral("/m\U0001F600/~/"), "file:///m%F0%9F%98%80/~/"},
    };
    for (const auto& c : cases) {
        const QUrl url = WidgetFeedReader::fileUrl(c.path);
        EXPECT_EQ(url.toEncoded(), c.url) << c.path.toStdString();
        EXPECT_TRUE(url.isLocalFile());
    }
    // The environment is shared by the whole process, so later tests need the real home back.
    qputenv("HOME", home);
}

// A row shows its place's name as written: an "&" is no shortcut marker, and
// control characters, direction overrides and bytes that are no UTF-8 show
// as marks; its tip shows the path as text, never as markup.
TEST(RecentWidget, RowsShowHostileNamesAsMarks) {
    // A button shows "&&" as one "&". Control characters map to U+2400 plus their code, so a
    // newline, 0x0A, becomes U+240A and escape, 0x1B, becomes U+241B. The direction override is
    // spelled out as its code in brackets.
    const struct {
        const char* json; // the name and the path's last part, as the feed writes it
        QString shown;
    } cases[] = {
        {"Plan & Budget.pdf", QStringLiteral("Plan && Budget.pdf")},
        {"two\\nlines\\t\\u001b]0;pwned\\u0007", QStringLiteral("two\u240Alines\u2409\u241B]0;pwned\u2407")},
        {"\\u202Etxt.exe", QStringLiteral("\u27E8U+202E\u27E9txt.exe")},
        {"caf\\uF7E9", QStringLiteral("caf\uFFFD")},
        {"<b>bold", QStringLiteral("<b>bold")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        TempDir data;
        data.writeFile("Kestrove/Widget.json", R"({"updated":1,"folders":[{"path":"/home/)" +
                                                   QByteArray(c.json) + R"(","name":")" + QByteArray(c.json) +
                                                   R"(","date":1}],"files":[]})");
        // The rows are looked up straight away, so the constructor itself has to read the feed and
        // build them, without an event loop.
        RecentWidget widget(QString::fromUtf8(data.path("Kestrove/Widget.json")));
        const QList<QPushButton*> rows = widget.findChildren<QPushButton*>(QStringLiteral("row"));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0]->text(), c.shown);
        QTextDocument tip;
        // Reading the tip back through an HTML document shows whether it was escaped: a raw
        // "<b>bold" would come out as just "bold".
        tip.setHtml(rows[0]->toolTip());
        // Doubling "&" is only for button labels, so it is undone before comparing with the tip.
        EXPECT_EQ(tip.toPlainText(), QStringLiteral("/home/") +
                                         QString(c.shown).replace(QStringLiteral("&&"), QStringLiteral("&")));
    }
}

// The program itself, offscreen, on a feed in a fixture data folder.
QStringList shownByProgram(const QByteArray& dataHome) {
    QProcess program;
    // Starts from the full environment and changes two variables, since the child may need others
    // to run. The offscreen platform lets it run without a display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromUtf8(dataHome));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KESTROVE_WIDGET_PROGRAM), {QStringLiteral("--dump")});
    EXPECT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    // The output ends its lines with a newline, and skipping empty parts drops the empty piece
    // after the last one.
    return QString::fromUtf8(program.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The hint stands in for a feed that is missing, empty, malformed or without any place. If just
// one list is empty, its title stays and "Nothing yet" appears below it.
TEST(WidgetProgram, ShowsTheFeedsPlacesOrItsHint) {
    const QStringList hint = {
        QStringLiteral("hint:Kestrove"),
        QStringLiteral("hint:Open Kestrove and visit a few folders; they'll show here.")};
    const struct {
        const char* what;
        std::optional<QByteArray> feed;
        QStringList shown;
    } cases[] = {
        {"a feed",
         twoPlaces,
         {"title:RECENT FOLDERS", "row:Projects\t/home/ann/Projects", "row:Down loads\t/home/ann/Down loads",
          "title:RECENT FILES", "row:Plan & Budget.pdf\t/home/ann/Plan & Budget.pdf"}},
        {"folders only",
         R"({"updated":1,"folders":[{"path":"/x","name":"x","date":1}],"files":[]})",
         {"title:RECENT FOLDERS", "row:x\t/x", "title:RECENT FILES", "empty:Nothing yet"}},
        {"no file", std::nullopt, hint},
        {"an empty file", QByteArray(), hint},
        {"two empty lists", R"({"updated":1,"folders":[],"files":[]})", hint},
        {"malformed", R"({"updated":1,"folders":[{"path":1}],"files":[]})", hint},
    };
    for (const auto& c : cases) {
        TempDir data;
        // No value means no file is written at all, while an empty QByteArray writes a file of no
        // bytes.
        if (c.feed) data.writeFile("Kestrove/Widget.json", *c.feed);
        EXPECT_EQ(shownByProgram(data.path()), c.shown) << c.what;
    }
}

TEST(WidgetProgram, ShowsAtMostEightOfEachList) {
    QByteArray places;
    for (int i = 0; i < 10; ++i)
        places += (i ? "," : "") + QByteArray(R"({"path":"/f)") + QByteArray::number(i) + R"(","name":"f)" +
                  QByteArray::number(i) + R"(","date":1})";
    TempDir data;
    data.writeFile("Kestrove/Widget.json", R"({"updated":1,"folders":[)" + places + R"(],"files":[]})");
    const QStringList shown = shownByProgram(data.path());
    EXPECT_EQ(shown.filter(QStringLiteral("row:")).size(), 8);
    EXPECT_EQ(shown.value(1), "row:f0\t/f0");
}

// The widget starts before even the folder exists, so it must notice the folder, the file's
// arrival and each later replacement. A rename puts a different file at the path, so watching only
// the old file would miss it.
TEST(RecentWidget, FollowsTheFeedFileAsItIsReplaced) {
    TempDir data;
    const QString path = QString::fromUtf8(data.path("Kestrove/Widget.json"));
    RecentWidget widget(path);
    EXPECT_TRUE(widget.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(widget.windowFlags().testFlag(Qt::WindowStaysOnBottomHint));
    EXPECT_FALSE(widget.feed());
    QStringList opened;
    // Replaces the widget's way of opening a place, so a click is recorded here and nothing is
    // launched.
    widget.open = [&](const QString& p) { opened.append(p); };
    widget.show();

    // The folder appears, then the file, written the way the application
    // writes it: a whole new file renamed over the old one.
    data.writeFile("Kestrove/.Widget.json.tmp", twoPlaces);
    ASSERT_EQ(std::rename(data.path("Kestrove/.Widget.json.tmp").constData(),
                          data.path("Kestrove/Widget.json").constData()),
              0);
    ASSERT_TRUE(waitFor([&] { return widget.feed().has_value(); }));
    EXPECT_EQ(widget.feed()->folders.size(), 2);

    const QByteArray replaced =
        R"({"updated":2,"folders":[{"path":"/new","name":"new","date":2}],"files":[]})";
    data.writeFile("Kestrove/.Widget.json.tmp", replaced);
    ASSERT_EQ(std::rename(data.path("Kestrove/.Widget.json.tmp").constData(),
                          data.path("Kestrove/Widget.json").constData()),
              0);
    // Checks the path as well, because the earlier feed already satisfies a bare check for a
    // value.
    ASSERT_TRUE(waitFor([&] { return widget.feed() && widget.feed()->folders.value(0).path == "/new"; }));

    // A click on a row opens its place (once the rows follow the new feed).
    QList<QPushButton*> rows;
    // The feed can change before the buttons do. The first feed gives three rows and the second
    // one, so exactly one visible row means the change is complete. The list is refilled on every
    // try, as buttons found earlier may have been deleted since.
    const auto shownRows = [&] {
        rows.clear();
        for (QPushButton* b : widget.findChildren<QPushButton*>(QStringLiteral("row")))
            if (b->isVisible()) rows.append(b);
        return rows.size() == 1;
    };
    ASSERT_TRUE(waitFor(shownRows)) << rows.size() << " rows shown";
    QTest::mouseClick(rows[0], Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{"/new"});

    // A broken file shows the hint again.
    data.writeFile("Kestrove/.Widget.json.tmp", "{");
    ASSERT_EQ(std::rename(data.path("Kestrove/.Widget.json.tmp").constData(),
                          data.path("Kestrove/Widget.json").constData()),
              0);
    // The last good feed must be dropped and not kept on show when its replacement can't be read.
    ASSERT_TRUE(waitFor([&] { return !widget.feed(); }));
    EXPECT_EQ(widget.shownTexts().value(0), "hint:Kestrove");
}

} // namespace
