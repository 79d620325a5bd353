/*
 * Checks how a drag is turned into a move, a copy, a link or nothing. A table first runs the local
 * rules on bare paths with a made-up notion of volumes; the later tests go through mime data, Qt's
 * drag events and real folders. Drags that touch a server are handed to a rules object registered
 * by pointer, which is shared state: the last test clears it before and after use.
 */
#include "Browser/ViewSupport/DragRules.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

QUrl file(const char* path) {
    return FileUrl::fromPath(path);
}

// Everything under /other lies on a second volume.
bool fakeSameVolume(const QUrl& a, const QUrl& b) {
    return FileUrl::path(a).startsWith("/other") == FileUrl::path(b).startsWith("/other");
}

constexpr Qt::DropActions all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
constexpr Qt::KeyboardModifiers none = Qt::NoModifier;
constexpr Qt::KeyboardModifiers alt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;

// With no keys held, a move that the source doesn't allow falls back to a copy, but not to a link.
// An operation asked for by keys has no fallback: if the source doesn't allow it, the drag is
// refused.
TEST(DragRules, DecidesMoveCopyLinkOrNothing) {
    struct Case {
        // Printed when a row fails, to tell which one it was.
        const char* what;
        QList<QUrl> sources;
        const char* destination;
        Qt::DropActions allowed;
        Qt::KeyboardModifiers keys;
        Qt::DropAction expected;
        // Rows that name no style use the mac keys. This differs from DragRules::operation(),
        // which the next test calls without a style and which then follows the desktop keys.
        DragRules::DragKeys style = DragRules::DragKeys::mac;
    };
    const QList<QUrl> b = {file("/a/b")};
    constexpr auto desktop = DragRules::DragKeys::desktop;
    constexpr Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    constexpr Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // Paths are compared by component: "/a/bc" begins with the text "/a/b" but is not below it,
    // while "/a/x/../b/c" is once it is resolved. Items already in the destination are passed
    // over: for "/other/c/x" and "/other/y" dropped on "/other/c", the second decides, and being
    // on the same volume it moves. Dropping an item onto itself or below itself is refused
    // whatever keys are held, and one such item refuses the whole drag.
    const Case cases[] = {
        {"no sources", {}, "/c", all, none, Qt::IgnoreAction},
        {"onto itself", b, "/a/b", all, none, Qt::IgnoreAction},
        {"onto itself with Alt", b, "/a/b/", all, alt, Qt::IgnoreAction},
        {"into a folder below it", b, "/a/b/c/d", all, alt, Qt::IgnoreAction},
        {"into a folder below it, unstandardised", b, "/a/x/../b/c", all, ctrl, Qt::IgnoreAction},
        {"onto a sibling whose name begins alike", b, "/a/bc", all, none, Qt::MoveAction},
        {"within its own folder", b, "/a", all, none, Qt::IgnoreAction},
        {"within its own folder with Alt", b, "/a/", all, alt, Qt::CopyAction},
        {"same volume", b, "/c", all, none, Qt::MoveAction},
        {"other volume", b, "/other/c", all, none, Qt::CopyAction},
        {"same volume, the source allows only copying", b, "/c", Qt::CopyAction, none, Qt::CopyAction},
        {"same volume, the source allows only linking", b, "/c", Qt::LinkAction, none, Qt::IgnoreAction},
        {"Ctrl+Alt links", b, "/c", all, ctrlAlt, Qt::LinkAction},
        {"Ctrl+Alt without linking allowed", b, "/c", Qt::CopyAction | Qt::MoveAction, ctrlAlt,
         Qt::IgnoreAction},
        {"Alt copies on the same volume", b, "/c", all, alt, Qt::CopyAction},
        {"Alt without copying allowed", b, "/c", Qt::MoveAction, alt, Qt::IgnoreAction},
        {"Ctrl moves across volumes", b, "/other/c", all, ctrl, Qt::MoveAction},
        {"Ctrl without moving allowed", b, "/other/c", Qt::CopyAction, ctrl, Qt::IgnoreAction},
        {"Shift changes nothing", b, "/other/c", all, Qt::ShiftModifier, Qt::CopyAction},
        {"the first item not yet there decides",
         {file("/other/c/x"), file("/other/y")},
         "/other/c",
         all,
         none,
         Qt::MoveAction},
        {"the first item not yet there decides, other volume",
         {file("/c/x"), file("/other/y")},
         "/c",
         all,
         none,
         Qt::CopyAction},
        {"all items already there", {file("/c/x"), file("/c/y")}, "/c/", all, none, Qt::IgnoreAction},
        {"the second item is the destination", {file("/q"), file("/c")}, "/c", all, alt, Qt::IgnoreAction},
        // The Linux desktop's keys.
        {"desktop: Ctrl copies on the same volume", b, "/c", all, ctrl, Qt::CopyAction, desktop},
        {"desktop: Ctrl without copying allowed", b, "/c", Qt::MoveAction, ctrl, Qt::IgnoreAction, desktop},
        {"desktop: Shift moves across volumes", b, "/other/c", all, shift, Qt::MoveAction, desktop},
        {"desktop: Ctrl+Shift links", b, "/c", all, ctrlShift, Qt::LinkAction, desktop},
        {"desktop: Alt changes nothing", b, "/other/c", all, alt, Qt::CopyAction, desktop},
        {"desktop: no keys, same volume", b, "/c", all, none, Qt::MoveAction, desktop},
        {"desktop: onto itself with Ctrl", b, "/a/b", all, ctrl, Qt::IgnoreAction, desktop},
    };
    // EXPECT rather than ASSERT, so one failing row doesn't hide the rest.
    for (const Case& c : cases)
        EXPECT_EQ(
            DragRules::localOperation(c.sources, file(c.destination), c.allowed, c.keys, fakeSameVolume, c.style),
            c.expected)
            << c.what;
}

TEST(DragRules, ReadsTheDragAndRefusesWhatItCannotDecide) {
    test::TempDir dir;
    dir.makeFolder("a");
    dir.makeFolder("b");
    QMimeData files;
    files.setUrls({dir.url("a", true)});
    // Both folders lie in one temporary folder, hence on one volume, so the plain drag moves.
    EXPECT_EQ(DragRules::operation(&files, all, none, dir.url("b", true)), Qt::MoveAction);
    // No destination means nothing can be done.
    EXPECT_EQ(DragRules::operation(&files, all, none, std::nullopt), Qt::IgnoreAction);
    // A hovering drag carries what its source allows and the keys held (the
    // desktop's keys by default).
    QDragMoveEvent hover(QPoint(1, 1), Qt::CopyAction | Qt::LinkAction, &files, Qt::NoButton,
                         Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(DragRules::operation(&hover, dir.url("b", true)), Qt::LinkAction);
    // Move is allowed as well, so the result tells the key styles apart: Ctrl copies with the
    // desktop keys but would move with the mac ones.
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction | Qt::MoveAction, &files, Qt::NoButton, ctrl);
    EXPECT_EQ(DragRules::operation(&drop, dir.url("b", true)), Qt::CopyAction);

    QMimeData web;
    // Only the scheme rules this out: a web address is no file, so the list of sources ends up
    // empty and the drag is refused.
    web.setUrls({QUrl(QStringLiteral("https://example.com/a"))});
    EXPECT_TRUE(DragRules::urls(&web).isEmpty());
    EXPECT_EQ(DragRules::operation(&web, all, none, dir.url("b", true)), Qt::IgnoreAction);
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    EXPECT_EQ(DragRules::operation(&text, all, none, dir.url("b", true)), Qt::IgnoreAction);
}

TEST(DragRules, SameVolumeComparesFileSystems) {
    test::TempDir dir;
    dir.writeFile("f");
    dir.makeFolder("d");
    EXPECT_TRUE(DragRules::sameVolume(dir.url("f"), dir.url("d", true)));
    // Told by the paths alone: nothing on the disk is looked at.
    EXPECT_TRUE(DragRules::sameVolume(dir.url("missing"), dir.url("d", true)));
    // A server location shares no volume with a local file.
    EXPECT_FALSE(
        DragRules::sameVolume(dir.url("f"), QUrl(QStringLiteral("kestrove-remote:/.kestrove-remote/x/"))));
    // A second volume can't be had on every machine; without one the checks below are skipped.
    test::OtherVolumeDir other;
    if (other.available()) {
        EXPECT_FALSE(DragRules::sameVolume(dir.url("f"), FileUrl::fromPath(other.path(), true)));
        // A source on another volume is copied, not moved.
        QMimeData files;
        // operation() takes no volume function here, so this runs the real comparison that the
        // table replaces.
        files.setUrls({dir.url("f")});
        EXPECT_EQ(DragRules::operation(&files, all, none, FileUrl::fromPath(other.path(), true)),
                  Qt::CopyAction);
        // The volume is told by the path: a source not (or no longer) there moves within its volume.
        files.setUrls({dir.url("missing")});
        EXPECT_EQ(DragRules::operation(&files, all, none, dir.url("d", true)), Qt::MoveAction);
    }
}

TEST(DragRules, DragsThatTouchAServerFollowTheServerRules) {
    test::TempDir dir;
    dir.makeFolder("d");
    // A new id on each run, in capitals and without braces, as the path of the server URLs has it.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QUrl server(QStringLiteral("kestrove-remote:/.kestrove-remote/%1/docs/").arg(id));
    const QUrl serverFile(QStringLiteral("kestrove-remote:/.kestrove-remote/%1/f").arg(id));
    QMimeData mixed;
    // By its URLs this is a plain local drag; only the rules object below makes it carry a server
    // location.
    mixed.setUrls({dir.url("d", true)});

    // Until the server rules exist, such drags are refused.
    DragRules::setRemoteRules(nullptr);
    EXPECT_EQ(DragRules::operation(&mixed, all, none, server), Qt::IgnoreAction);

    struct Rules final : DragRules::RemoteRules {
        const QMimeData* carrier = nullptr;
        QUrl carried;
        QList<QUrl> seenSources;
        QList<QUrl> urls(const QMimeData* data) override {
            return data == carrier ? QList<QUrl>{carried} : QList<QUrl>{};
        }
        Qt::DropAction operation(const QList<QUrl>& sources, const QUrl&, Qt::DropActions,
                                 Qt::KeyboardModifiers) override {
            seenSources = sources;
            return Qt::LinkAction;
        }
    } rules;
    rules.carrier = &mixed;
    rules.carried = serverFile;
    // Only the pointer is registered, so rules must stay alive until it is cleared at the end of
    // the test.
    DragRules::setRemoteRules(&rules);
    // A reference, so each check below reads the sources of the latest call.
    const QList<QUrl>& seenSources = rules.seenSources;
    // Server locations on the drag win over its file URLs.
    EXPECT_EQ(DragRules::operation(&mixed, all, none, dir.url("", true)), Qt::LinkAction);
    EXPECT_EQ(seenSources, QList<QUrl>{serverFile});
    // Local sources into a server folder.
    QMimeData local;
    // This drag is not the carrier, so urls() returns nothing for it and its own file URLs are
    // passed on as the sources.
    local.setUrls({dir.url("d", true)});
    EXPECT_EQ(DragRules::operation(&local, all, none, server), Qt::LinkAction);
    EXPECT_EQ(seenSources, QList<QUrl>{dir.url("d", true)});
    // rules is about to go out of scope, and a later drag must not reach it through the old
    // pointer.
    DragRules::setRemoteRules(nullptr);
}

} // namespace
