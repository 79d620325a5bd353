// Paths a file dialog answers in the text it showed, back to the files' bytes.
#include "platform/DialogPath.h"

#include "common/TestSupport.h"
#include "platform/FileName.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// The text a toolkit dialog shows for a name, as UTF-8.
QByteArray shown(const QByteArray& name) {
    return QFile::decodeName(name).toUtf8();
}

// Our own text for a name (as a proposed file name puts it into the dialog), as UTF-8.
QByteArray ours(const QByteArray& name) {
    return FileName::decode(name).toUtf8();
}

TEST(DialogPath, ANameShownInTheDialogsTextIsFoundByItsBytes) {
    test::TempDir dir;
    dir.writeFile("plain.txt");
    dir.writeFile("caf\xE9.txt");
    dir.writeFile("Papers \xFF\xFE/inner \xE9.pdf");
    dir.writeFile("twin \xF1");
    dir.writeFile("twin \xF2");
    dir.writeFile("real \xEF\xBF\xBD"); // a name that holds U+FFFD itself
    dir.writeFile("real \xFF");
    dir.writeFile("mark \xEF\x9F\xA9"); // one that holds U+F7E9 itself
    const QByteArray at = dir.path() + '/';
    const struct {
        const char* label;
        QByteArray given;
        std::optional<QByteArray> found;
    } cases[] = {
        {"UTF-8 name", at + "plain.txt", at + "plain.txt"},
        {"name shown with U+FFFD", at + shown("caf\xE9.txt"), at + "caf\xE9.txt"},
        {"bytes as the desktop's dialog gives them", at + "caf\xE9.txt", at + "caf\xE9.txt"},
        {"folder and file both shown with U+FFFD", at + shown("Papers \xFF\xFE/inner \xE9.pdf"),
         at + "Papers \xFF\xFE/inner \xE9.pdf"},
        {"two names shown alike", at + shown("twin \xF1"), std::nullopt},
        {"a name that is the text itself wins", at + "real \xEF\xBF\xBD", at + "real \xEF\xBF\xBD"},
        {"a private-use character of the name itself", at + "mark \xEF\x9F\xA9", at + "mark \xEF\x9F\xA9"},
        {"our escapes of an existing name", at + ours("caf\xE9.txt"), at + "caf\xE9.txt"},
        {"our escapes of a new file's name", at + ours("new \xE9.pdf"), at + "new \xE9.pdf"},
        {"a new name in a folder shown with U+FFFD", at + shown("Papers \xFF\xFE") + "/" + ours("new\xFE"),
         at + "Papers \xFF\xFE/new\xFE"},
        {"in a folder that isn't there", at + "gone/" + shown("x\xE9"), at + "gone/" + shown("x\xE9")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DialogPath::resolve(c.given), c.found);
    }
    EXPECT_FALSE(DialogPath::needsResolving(at + "plain.txt"));
    EXPECT_FALSE(DialogPath::needsResolving(at + "caf\xE9.txt"));
    EXPECT_TRUE(DialogPath::needsResolving(at + shown("caf\xE9.txt")));
    EXPECT_TRUE(DialogPath::needsResolving(at + ours("caf\xE9.txt")));
}

} // namespace
