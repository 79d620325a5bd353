// The desktop's own file chooser: the folder it opens in, and what a
// question sets on the dialog.
#include "Support/Desk.h"

#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// The toolkit's dialogs take folders as text: a folder whose path isn't
// UTF-8 gives way to its nearest parent whose path is.
TEST(DeskChooser, AStartFolderWhosePathIsNotUtf8OpensInItsNearestUtf8Parent) {
    const struct {
        QByteArray start, opened;
    } cases[] = {
        {"/home/ann/Papers", "/home/ann/Papers"},
        {"/srv/caf\xC3\xA9/", "/srv/caf\xC3\xA9/"},
        {"/srv/caf\xE9", "/srv"},
        {"/srv/caf\xE9/inner/deeper", "/srv"},
        {"/srv/ok/\xFF\xFE/", "/srv/ok"},
        {"/a/\xFF/b/\xFE", "/a"},
        {"/\xFF", "/"},
        {"", ""},
        {"relative\xFF", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start.toPercentEncoding("/").constData());
        EXPECT_EQ(Desk::openableFolder(c.start), c.opened);
    }
}

// What the dialog a question opens is set to, read while it is up (then
// cancelled, which answers nothing).
struct Shown {
    QString directory;
    QString accept;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool readOnly = false;
    Qt::WindowModality modality = Qt::NonModal;
    bool extendedSelection = false;
};

Shown shownFor(const Desk::FileQuestion& question, QList<QUrl>* answer) {
    Shown shown;
    bool found = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        found = true;
        shown.directory = dialog->directory().absolutePath();
        shown.accept = dialog->labelText(QFileDialog::Accept);
        shown.mode = dialog->fileMode();
        shown.readOnly = dialog->testOption(QFileDialog::ReadOnly);
        shown.modality = dialog->windowModality();
        const QList<QAbstractItemView*> views = dialog->findChildren<QAbstractItemView*>();
        shown.extendedSelection =
            !views.isEmpty() && std::all_of(views.cbegin(), views.cend(), [](const QAbstractItemView* view) {
                return view->selectionMode() == QAbstractItemView::ExtendedSelection;
            });
        dialog->reject();
    });
    Desk desk; // the desktop's own, not a stand-in in use
    *answer = desk.choose(question);
    EXPECT_TRUE(found) << "no file dialog came up";
    return shown;
}

// The toolkit's own dialogs while it lives, whatever the desktop would offer.
struct ToolkitDialogs {
    const bool native = !QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
    ToolkitDialogs() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true); }
    ~ToolkitDialogs() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, !native); }
    ToolkitDialogs(const ToolkitDialogs&) = delete;
    ToolkitDialogs& operator=(const ToolkitDialogs&) = delete;
};

TEST(DeskChooser, TheDialogOpensInTheOpenableFolderWithTheQuestionsSettings) {
    const ToolkitDialogs toolkit;
    test::TempDir dir;
    dir.makeFolder("Papers/caf\xE9/inner");
    QWidget window;
    window.show();

    Desk::FileQuestion several;
    several.parent = &window;
    several.pick = Desk::FileQuestion::Pick::folders;
    several.acceptLabel = QStringLiteral("Back Up");
    several.startFolder = dir.path("Papers/caf\xE9/inner");
    several.newFolders = false;
    QList<QUrl> answer{QUrl(QStringLiteral("file:///left"))};
    const Shown folders = shownFor(several, &answer);
    EXPECT_EQ(folders.directory, FileName::decode(dir.path("Papers")));
    EXPECT_EQ(folders.accept, QStringLiteral("Back Up"));
    EXPECT_EQ(folders.mode, QFileDialog::Directory);
    EXPECT_TRUE(folders.readOnly);
    EXPECT_TRUE(folders.extendedSelection);
    EXPECT_EQ(folders.modality, Qt::ApplicationModal);
    EXPECT_TRUE(answer.isEmpty());

    Desk::FileQuestion one;
    one.parent = &window;
    one.pick = Desk::FileQuestion::Pick::folder;
    one.startFolder = dir.path("Papers");
    one.windowModal = true;
    const Shown folder = shownFor(one, &answer);
    EXPECT_EQ(folder.directory, FileName::decode(dir.path("Papers")));
    EXPECT_FALSE(folder.readOnly);
    EXPECT_EQ(folder.modality, Qt::WindowModal);
}

// The toolkit's dialog shows a name that isn't UTF-8 with U+FFFD and answers
// in that text; a file or folder chosen there is still the one with those
// bytes, and a proposed name keeps its bytes when saved. The name is typed
// into the dialog's field and taken with Return, as a person would.
TEST(DeskChooser, ANameThatIsNotUtf8IsChosenByItsBytes) {
    const ToolkitDialogs toolkit;
    test::TempDir dir;
    dir.writeFile("caf\xE9.txt");
    dir.writeFile("twin \xF1");
    dir.writeFile("twin \xF2");
    dir.makeFolder("Papers \xFF\xFE");
    QWidget window;
    window.show();
    Desk desk;
    using Pick = Desk::FileQuestion::Pick;
    const struct {
        const char* label;
        std::optional<Pick> pick; // none: a save question proposing `typed`
        QByteArray typed;         // a name as the dialog shows it (none: keep what it proposes)
        QList<QUrl> answer;
    } cases[] = {
        {"a file", Pick::file, "caf\xE9.txt", {FileUrl::fromPath(dir.path("caf\xE9.txt"))}},
        {"a file among several", Pick::files, "caf\xE9.txt", {FileUrl::fromPath(dir.path("caf\xE9.txt"))}},
        {"a file, or a folder",
         Pick::fileOrFolder,
         "caf\xE9.txt",
         {FileUrl::fromPath(dir.path("caf\xE9.txt"))}},
        {"a folder", Pick::folder, "Papers \xFF\xFE", {FileUrl::fromPath(dir.path("Papers \xFF\xFE"))}},
        {"folders", Pick::folders, "Papers \xFF\xFE", {FileUrl::fromPath(dir.path("Papers \xFF\xFE"), true)}},
        {"one of two names shown alike", Pick::file, "twin \xF1", {}},
        {"a proposed name, saved",
         std::nullopt,
         "new \xE9.pdf",
         {FileUrl::fromPath(dir.path("new \xE9.pdf"))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bool typed = false;
        bool refused = false; // the dialog said the file isn't there
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* field = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (!field) return;
            typed = true;
            if (c.pick) {
                field->selectAll();
                // Typed letter by letter (U+FFFD too, which no key of its own gives).
                for (const QChar letter : QFile::decodeName(c.typed)) {
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(letter));
                    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(letter));
                    QApplication::sendEvent(field, &press);
                    QApplication::sendEvent(field, &release);
                }
            }
            // A message that the file can't be found is closed, and the
            // dialog with it; one still up after a long while is given up.
            auto* watch = new QTimer(dialog);
            watch->start(20);
            QObject::connect(watch, &QTimer::timeout, dialog,
                             [&refused, dialog, watch, waited = 0]() mutable {
                                 auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                                 if (box) {
                                     refused = true;
                                     box->reject();
                                 }
                                 if (box || ++waited == 500) {
                                     watch->stop();
                                     dialog->reject();
                                 }
                             });
            QTest::keyClick(field, Qt::Key_Return);
        });
        QList<QUrl> answer;
        if (c.pick) {
            Desk::FileQuestion question;
            question.parent = &window;
            question.pick = *c.pick;
            question.startFolder = dir.path();
            answer = desk.choose(question);
        } else {
            Desk::SaveQuestion question;
            question.parent = &window;
            question.proposed = FileUrl::fromPath(dir.path(c.typed));
            const QUrl saved = desk.chooseSave(question);
            if (!saved.isEmpty()) answer = {saved};
        }
        EXPECT_TRUE(typed) << "no file dialog came up";
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(refused, c.answer.isEmpty());
    }
}

} // namespace
