// Names built to trip a tool up (bytes that aren't UTF-8, control and
// direction characters, leading dashes, shell metacharacters, the longest
// name a folder takes) through copy, move, rename, the Trash and back,
// compress and expand, duplicates and folder compare: every one arrives with its bytes.
#include "FileOps/Archives/Archives.h"
#include "FileOps/Sync/Duplicates.h"
#include "FileOps/Sync/FolderSync.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Trash/TrashCan.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <dirent.h>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// The rows in their order, for a range-for.
QList<FolderSync::Row> rowsOf(const FolderSync::Rows& rows) {
    QList<FolderSync::Row> list;
    for (qsizetype i = 0; i < rows.size(); ++i)
        list.append(rows.at(i));
    return list;
}

const QList<QByteArray>& hostile() {
    static const QList<QByteArray> names{
        "\xff\xfe.txt",
        "caf\xe9",
        "new\nline",
        "tab\there",
        "\x1b]0;pwned\x07",
        "\x1b[2J",
        "\xe2\x80\xae"
        "txt.exe",
        "-rf",
        "--help",
        "$(touch x)",
        "`id`",
        "a;b",
        "'",
        "\"q\"",
        "back\\slash",
        "  spaced  ",
        "%41%zz",
        "~",
        "*?[a]",
        QByteArray(255, 'L'),
        "\xef\x9e\x80"
        "esc",
        "a\x7f"
        "del",
    };
    return names;
}

QSet<QByteArray> namesIn(const QByteArray& folder) {
    QSet<QByteArray> out;
    DIR* d = ::opendir(folder.constData());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..") out.insert(n);
    }
    ::closedir(d);
    return out;
}

} // namespace

TEST(HostileNames, KeepTheirBytesThroughCopyMoveRenameArchivesDuplicatesAndCompare) {
    test::TempDir dir;
    QList<QUrl> sources;
    for (const QByteArray& name : hostile()) {
        dir.writeFile("src/" + name, name);
        sources.append(dir.url("src/" + name));
    }
    dir.makeFolder("copy");
    const TrashCan trash = TrashCan::folder(dir.url(".trash", true));
    // Copied, with every copy read back, then moved.
    {
        TransferEngine engine(trash, true);
        auto r = engine.run(TransferEngine::Mode::copy, sources, dir.url("copy", true),
                            [](const Conflict&) { return ConflictAnswer{}; });
        EXPECT_TRUE(r->failures().isEmpty());
    }
    EXPECT_EQ(namesIn(dir.path("copy")), namesIn(dir.path("src")));
    for (const QByteArray& name : hostile())
        EXPECT_EQ(test::readFile(dir.path("copy/" + name)), name) << name.toStdString();
    dir.makeFolder("moved");
    {
        QList<QUrl> copies;
        for (const QByteArray& name : hostile())
            copies.append(dir.url("copy/" + name));
        TransferEngine engine(trash, false);
        auto r = engine.run(TransferEngine::Mode::move, copies, dir.url("moved", true),
                            [](const Conflict&) { return ConflictAnswer{}; });
        EXPECT_TRUE(r->failures().isEmpty());
    }
    EXPECT_EQ(namesIn(dir.path("moved")), namesIn(dir.path("src")));
    EXPECT_TRUE(namesIn(dir.path("copy")).isEmpty());
    // Each is renamed to its own name and one more letter.
    for (const QByteArray& name : hostile()) {
        if (name.size() > 250) continue;
        auto r = BasicOperations::rename(dir.url("moved/" + name), FileName::decode(name + "2"));
        EXPECT_TRUE(r->failures().isEmpty()) << name.toStdString();
        EXPECT_EQ(test::readFile(dir.path("moved/" + name + "2")), name) << name.toStdString();
    }
    // Into the Trash and back: the Trash's record of each keeps its bytes.
    for (const QByteArray& name : hostile()) {
        const QByteArray renamed = name.size() > 250 ? name : name + "2";
        const QUrl inTrash = TrashCan::system().trash(dir.url("moved/" + renamed));
        EXPECT_FALSE(test::exists(dir.path("moved/" + renamed))) << name.toStdString();
        EXPECT_EQ(FileUrl::path(TrashCan::putBack(inTrash)), dir.path("moved/" + renamed))
            << name.toStdString();
        EXPECT_EQ(test::readFile(dir.path("moved/" + renamed)), name) << name.toStdString();
    }
    // Compress and expand.
    auto c = Archives::compress({dir.url("src", true)});
    ASSERT_EQ(c->steps().size(), 1);
    const QUrl zip = c->steps().first().url();
    dir.makeFolder("out");
    auto e = Archives::expand(zip, dir.url("out", true));
    EXPECT_TRUE(e->failures().isEmpty());
    EXPECT_EQ(namesIn(dir.path("out/src")), namesIn(dir.path("src")));
    for (const QByteArray& name : hostile())
        EXPECT_EQ(test::readFile(dir.path("out/src/" + name)), name) << name.toStdString();
    // Each file and its expanded copy make one group of duplicates.
    const auto groups = Duplicates::find({dir.url("src", true), dir.url("out", true)}, 0, true);
    EXPECT_EQ(groups.size(), hostile().size());
    for (const auto& g : groups) {
        ASSERT_EQ(g.files.size(), 2);
        EXPECT_EQ(test::readFile(FileUrl::path(g.files[0].url())),
                  test::readFile(FileUrl::path(g.files[1].url())));
    }
    // The folder and its expanded copy are the same, item by item.
    const auto rows = FolderSync::compare(dir.url("src", true), dir.url("out/src", true), true);
    EXPECT_EQ(rows.size(), hostile().size());
    for (const auto& row : rowsOf(rows)) {
        EXPECT_EQ(row.difference, FolderSync::Difference::same) << row.path.toStdString();
        EXPECT_TRUE(test::exists(FileUrl::path(FolderSync::urlOf(dir.url("src", true), row.path))));
    }
}
