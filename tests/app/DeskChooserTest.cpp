// The desktop's own file chooser: the folder it opens in, and what a
// question sets on the dialog.
#include "Support/Desk.h"

#include "common/TestSupport.h"
#include "platform/FileName.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QScopeGuard>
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

TEST(DeskChooser, TheDialogOpensInTheOpenableFolderWithTheQuestionsSettings) {
    // The toolkit's own dialog, whatever the desktop would offer.
    const bool native = !QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    const auto restore =
        qScopeGuard([native] { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, !native); });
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

} // namespace
