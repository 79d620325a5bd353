// The Edit Info page: when it is offered, the model's fields, what a save
// writes into pictures (a JPEG made here), and how failures end.
#include "AlertAnswers.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "Design/PagePresenter.h"
#include "FileCore/FileItem.h"
#include "FileOps/Trash/TrashCan.h"
#include "HeifFixtures.h"
#include "Menus/ContextMenu.h"
#include "Operations/OperationCenter.h"
#include "PaneStandIns.h"
#include "Pdf/PdfPasswords.h"
#include "ShellWiring.h"
#include "Support/PdfInfo.h"
#include "Tools/EditInfo/EditInfoMetadata.h"
#include "Tools/EditInfo/EditInfoModel.h"
#include "Tools/EditInfo/EditInfoPage.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>
// qpdf's own smart pointer is not used here.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <fcntl.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;
using Field = EditInfoModel::Field;

namespace {

// Gives a test its own folder F and its own Trash folder, so trashed() counts just what that
// test's saves have put aside. The files cover the cases the page tells apart: two pictures, a
// file that is a PDF by name alone, a text file, a link to a picture and a subfolder.
class EditInfoTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir trashDir;
    // Built from trashDir, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    TrashCan trash = TrashCan::folder(trashDir.url("Trash", true));

    // The two JPEGs are saved without any text, so their fields start absent. Tests lean on that:
    // typing "" into the title counts as going back to the start text.
    void SetUp() override {
        dir.makeFolder("F/sub");
        for (const char* name : {"F/a.jpg", "F/b.jpg"}) {
            QImage picture(32, 24, QImage::Format_RGB32);
            picture.fill(Qt::blue);
            ASSERT_TRUE(picture.save(QString::fromUtf8(dir.path(name)), "JPEG"));
        }
        // The name says PDF and the bytes don't. The page is therefore offered for this file, and
        // the failure comes later, when its contents have to be parsed.
        dir.writeFile("F/broken.pdf", "not a PDF at all");
        dir.writeFile("F/text.txt", "x");
        dir.makeSymlink("F/link.jpg", "a.jpg");
    }
    void TearDown() override {
        // Saves leave undo steps on the application's stack: later tests start without them.
        OperationCenter::shared().undoManager().clear();
    }

    QUrl url(const char* relative) const { return dir.url(relative); }
    // Reads the fields in the order of the urls, so that both lists match index by index. The
    // caller owns the model: tests hold it in a unique_ptr or release it to an EditInfoView.
    EditInfoModel* model(const QList<QUrl>& urls) const {
        QList<MetadataEditor::Fields> read;
        for (const QUrl& each : urls)
            read << MetadataEditor::read(each);
        return new EditInfoModel(urls, read, trash);
    }
    // Saves and waits until the save has come back to the main thread.
    static void save(EditInfoModel& model) {
        bool ended = false;
        // onSaved is called after a failed save as well, which is why tests of failures can wait
        // here too and look at error() afterwards.
        model.onSaved = [&] { ended = true; };
        model.apply();
        ASSERT_TRUE(waitFor([&] { return ended; }));
    }
    // Counts hidden files too, so an old file trashed under a dot name would show up in the count.
    // Without a Trash folder the list is empty and the count is 0.
    qsizetype trashed() const {
        return QDir(QString::fromUtf8(trashDir.path("Trash"))).entryList(QDir::Files | QDir::Hidden).size();
    }
};

} // namespace

// The offer is all or nothing: one unsuitable item in the selection takes the command away, and so
// does an empty selection.
TEST_F(EditInfoTest, OfferedForPicturesAndPdfsOnly) {
    auto items = [&](std::initializer_list<const char*> names) {
        QList<FileItem> list;
        for (const char* name : names)
            list << FileItem::make(url(name)).value();
        return list;
    };
    EXPECT_FALSE(EditInfoPage::applies({}));
    // broken.pdf is accepted although its contents are no PDF, so the offer doesn't depend on
    // whether a file can be parsed.
    EXPECT_TRUE(EditInfoPage::applies(items({"F/a.jpg", "F/broken.pdf"})));
    EXPECT_FALSE(EditInfoPage::applies(items({"F/a.jpg", "F/text.txt"})));
    EXPECT_FALSE(EditInfoPage::applies(items({"F/a.jpg", "F/link.jpg"}))); // a link is not a file
    EXPECT_FALSE(EditInfoPage::applies({FileItem::make(dir.url("F/sub", true)).value()}));

    // None of these files exists, so the kind comes from the name alone. The case of the extension
    // doesn't matter, and "pdf" without a dot has no extension and so no kind.
    const std::pair<const char*, std::optional<MetadataEditor::Kind>> kinds[] = {
        {"x.PDF", MetadataEditor::Kind::pdf},
        {"x.jpeg", MetadataEditor::Kind::picture},
        {"x.HEIC", MetadataEditor::Kind::picture},
        {"x.tif", MetadataEditor::Kind::picture},
        {"x.gif", std::nullopt},
        {"pdf", std::nullopt}};
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(MetadataEditor::kind(dir.url(name)), kind) << name;
}

TEST_F(EditInfoTest, KeywordsAndCommonFields) {
    // Text is split at commas, semicolons and line breaks, the pieces are trimmed and blank ones
    // dropped. Repeats are found regardless of case and the first spelling wins: "sea, sun;
    // Sand\nsea" gives sea, sun, Sand, sea, and the last piece is dropped.
    const std::pair<const char*, QStringList> cases[] = {
        {"sea, sun;  Sand\nsea", {"sea", "sun", "Sand"}},
        {"Beach, beach, BEACH", {"Beach"}},
        {" , ;\n", {}},
        {"one", {"one"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(MetadataEditor::keywords(QString::fromUtf8(text)), expected) << text;

    MetadataEditor::Fields first, second;
    first.title = "One";
    second.title = "Two";
    first.author = second.author = "Me";
    second.keywords = QStringList{"k"};
    const auto [merged, mixed] = MetadataEditor::common({first, second});
    EXPECT_FALSE(merged.title);
    EXPECT_EQ(merged.author, "Me");
    EXPECT_FALSE(merged.keywords);
    EXPECT_EQ(mixed, (QSet<QString>{"title", "keywords"}));
    EXPECT_EQ(MetadataEditor::common({}).second, QSet<QString>());
}

TEST_F(EditInfoTest, TouchedFieldsSummaryAndRevert) {
    std::unique_ptr<EditInfoModel> m(model({url("F/a.jpg")}));
    EXPECT_TRUE(m->hasPictures());
    EXPECT_EQ(m->summary(), "1 file · change a field to write it");
    m->setText(Field::title, "Sunset");
    // The model keeps the text as typed; fields() turns it into the list of keywords checked
    // below.
    m->setText(Field::keywords, "sea, sun");
    EXPECT_TRUE(m->isTouched(Field::title));
    EXPECT_EQ(m->summary(), "Title, Keywords on 1 file");
    const MetadataEditor::Fields fields = m->fields();
    EXPECT_EQ(fields.title, "Sunset");
    EXPECT_EQ(fields.keywords, (QStringList{"sea", "sun"}));
    // An untouched field stays absent instead of empty. The difference matters on saving: absent
    // keeps what the file has, empty removes it.
    EXPECT_FALSE(fields.author);
    // Typing the start text back, or reverting, untouches the field.
    m->setText(Field::title, "");
    EXPECT_FALSE(m->isTouched(Field::title));
    m->revert(Field::keywords);
    EXPECT_TRUE(m->fields().isEmpty());
    EXPECT_EQ(m->text(Field::keywords), "");

    // The page for one file names it; Save follows the touched fields.
    EditInfoView view(m.release());
    EXPECT_TRUE(view.subtitle()->text().startsWith("“a.jpg”. Only what you change is written"));
    EXPECT_FALSE(view.saveButton()->isEnabled());
    auto* title = qobject_cast<QLineEdit*>(view.editor(Field::title));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->placeholderText(), "None");
    title->setText("x");
    // QLineEdit emits textEdited for typing but not for setText, so the signal is sent by hand to
    // make the view treat the text as the user's.
    Q_EMIT title->textEdited("x");
    EXPECT_TRUE(view.saveButton()->isEnabled());
    EXPECT_EQ(view.summary()->text(), "Title on 1 file");
    EXPECT_TRUE(view.editor(Field::copyright));
}

TEST_F(EditInfoTest, SavingWritesTheTouchedFieldsAndKeepsTheOldPictureInTheTrash) {
    {
        // The model is gone before the file is read again, so the values checked below come from
        // the disk and not from the model.
        std::unique_ptr<EditInfoModel> m(model({url("F/a.jpg")}));
        m->setText(Field::title, "Sunset");
        m->setText(Field::author, "Ann");
        m->setText(Field::keywords, "sea; sun");
        save(*m);
        EXPECT_FALSE(m->error());
        EXPECT_FALSE(m->isBusy());
    }
    MetadataEditor::Fields read = MetadataEditor::read(url("F/a.jpg"));
    EXPECT_EQ(read.title, "Sunset");
    EXPECT_EQ(read.author, "Ann");
    EXPECT_EQ(read.keywords, (QStringList{"sea", "sun"}));
    EXPECT_FALSE(read.copyright);
    // One file was saved, so one old version is in the Trash, although three fields were written:
    // they go in together, in one replacement.
    EXPECT_EQ(trashed(), 1);
    // Under its own name, so that putting it back from the Trash gives the picture as it was.
    EXPECT_EQ(QDir(QString::fromUtf8(trashDir.path("Trash"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{"a.jpg"});
    // The picture is still a picture; no scratch copy is left beside it.
    EXPECT_FALSE(QImage(QString::fromUtf8(dir.path("F/a.jpg"))).isNull());
    for (const QString& name : QDir(QString::fromUtf8(dir.path("F"))).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.startsWith(".kestrove-")) << name.toStdString();

    // Two files that differ: the title is Mixed; only spaces typed clear it in both.
    std::unique_ptr<EditInfoModel> both(model({url("F/a.jpg"), url("F/b.jpg")}));
    // a.jpg has the title "Sunset" from the save above and b.jpg has none. A value against no
    // value counts as mixed, and the field then shows an empty text.
    EXPECT_TRUE(both->isMixed(Field::title));
    EXPECT_EQ(both->text(Field::title), "");
    EXPECT_FALSE(both->isMixed(Field::copyright));
    // The spaces differ from the empty start text, so the field is touched, and trimming makes its
    // value "". That is present but empty, which tells the save to remove the title.
    both->setText(Field::title, "   ");
    EXPECT_EQ(both->summary(), "Title on 2 files");
    EXPECT_EQ(both->fields().title, "");
    // A second Save while the first runs writes nothing more.
    bool ended = false;
    both->onSaved = [&] { ended = true; };
    both->apply();
    both->apply();
    ASSERT_TRUE(waitFor([&] { return ended; }));
    // onSaved tells that one save has ended. Emptying the pool and then delivering its events
    // gives a second save, had one started, the time to show in the count below.
    WorkPools::waitForDone(-1);
    QApplication::processEvents();
    // One old picture from the first save plus one for each of the two files here. Another write
    // of both would make it 5.
    EXPECT_EQ(trashed(), 3);
    EXPECT_FALSE(MetadataEditor::read(url("F/a.jpg")).title);
    EXPECT_EQ(MetadataEditor::read(url("F/a.jpg")).author, "Ann"); // untouched, kept
}

// The save still ends and reports back, but the typed text stays and its field stays touched, so
// the user can try again without typing it anew. Nothing reaches the Trash, since the broken file
// is not replaced.
TEST_F(EditInfoTest, WhenEveryFileFailsTheErrorStaysWithTheEdits) {
    std::unique_ptr<EditInfoModel> m(model({url("F/broken.pdf")}));
    EXPECT_FALSE(m->hasPictures());
    EXPECT_TRUE(m->hasPdfs());
    m->setText(Field::title, "New");
    save(*m);
    ASSERT_TRUE(m->error());
    EXPECT_TRUE(m->error()->contains("broken.pdf"));
    EXPECT_EQ(m->text(Field::title), "New");
    EXPECT_TRUE(m->isTouched(Field::title));
    EXPECT_EQ(trashed(), 0);

    // Only PDFs: no Copyright row.
    EditInfoView view(m.release());
    EXPECT_FALSE(view.editor(Field::copyright));
    // The view is made after the save failed, so it has to take up an error the model already
    // holds, not just later ones.
    EXPECT_EQ(view.notice()->text(), *view.model()->error());
}

TEST_F(EditInfoTest, ThePanesCommandIsOnlyOfferedForPicturesAndPdfs) {
    EditInfoPages* const saved = PaneServices::application().editInfo;
    QList<QList<QUrl>> opened;
    // The rule for offering is the real one; opening is replaced by a recorder, so the test sees
    // which files the command passes on without a page appearing.
    test::standInEditInfo(EditInfoPage::applies,
                          [&](FolderViewController*, const QList<QUrl>& urls) { opened << urls; });
    FolderViewController pane(dir.url("F", true));
    pane.resize(600, 400);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    QAction item;
    pane.select({url("F/text.txt")}, false);
    EXPECT_FALSE(pane.validate(QStringLiteral("editInfo:"), &item));
    pane.select({url("F/a.jpg"), url("F/broken.pdf")}, false);
    ASSERT_TRUE(pane.respondsTo(QStringLiteral("editInfo:")));
    EXPECT_TRUE(pane.validate(QStringLiteral("editInfo:"), &item));
    pane.perform(QStringLiteral("editInfo:"));
    // One call with both files, not one call per file: the page edits the selection together.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().size(), 2);
    PaneServices::application().editInfo = saved;
}

namespace {

// A one-page PDF made here, with a title.
QByteArray smallPdf(const QString& title) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner scope ends the painter first and the writer after it, in reverse order of
        // declaration. The PDF is complete in the buffer once both are gone, so the bytes must not
        // be returned from inside.
        QPdfWriter writer(&buffer);
        writer.setTitle(title);
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("Hello"));
    }
    return bytes;
}

// The same PDF protected with a password (AES-256).
QByteArray protectedPdf(const QByteArray& plain, const char* password) {
    QPDF pdf;
    // qpdf reads from the caller's memory without copying it, so the plain bytes have to stay
    // alive until write() has finished.
    pdf.processMemoryFile("plain.pdf", plain.constData(), size_t(plain.size()));
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // The first password is the one that opens the file, the second is the owner's. The flags
    // after them permit everything, and the last one encrypts the metadata as well, so the title
    // can't be read without a password.
    writer.setR6EncryptionParameters(password, "owner-secret", true, true, true, true, true, true, qpdf_r3p_full,
                                     true);
    writer.write();
    // The buffer exists only after write(). The QByteArray below copies the bytes, so the result
    // doesn't depend on the buffer or the writer.
    const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(out->getBuffer()), qsizetype(out->getSize()));
}

// Scratch copies have names that start with a dot, and QDir leaves such files out unless Hidden is
// asked for. An empty list means a write left nothing behind, whether it succeeded or was refused.
QStringList hiddenTemporaries(const TempDir& dir, const char* folder) {
    QStringList found;
    for (const QString& name : QDir(QString::fromUtf8(dir.path(folder))).entryList(QDir::Files | QDir::Hidden))
        if (name.startsWith(".kestrove-")) found << name;
    return found;
}

} // namespace

TEST_F(EditInfoTest, PdfInfoIsRewrittenKeepingDatesWithTheOldFileInTheTrash) {
    dir.writeFile("F/doc.pdf", smallPdf(QStringLiteral("Old title")));
    struct ::stat before {};
    ASSERT_EQ(::stat(dir.path("F/doc.pdf").constData(), &before), 0);
    EXPECT_EQ(MetadataEditor::read(url("F/doc.pdf")).title, "Old title");

    MetadataEditor::Fields fields;
    fields.author = QStringLiteral("Zoë Ångström");
    fields.keywords = QStringList{"tax", "2024"};
    fields.description = QStringLiteral("Yearly papers");
    fields.copyright = QStringLiteral("© Me"); // a PDF has no copyright: not written
    // apply() adds what it did to this record as steps; the caller keeps the record, so several
    // files can share one.
    OperationRecord record(OperationRecord::Kind::other);
    MetadataEditor::apply(fields, url("F/doc.pdf"), record, trash);

    const MetadataEditor::Fields read = MetadataEditor::read(url("F/doc.pdf"));
    EXPECT_EQ(read.title, "Old title"); // absent: kept
    EXPECT_EQ(read.author, "Zoë Ångström");
    EXPECT_EQ(read.keywords, (QStringList{"tax", "2024"}));
    EXPECT_EQ(read.description, "Yearly papers");
    EXPECT_FALSE(read.copyright);
    struct ::stat after {};
    ASSERT_EQ(::stat(dir.path("F/doc.pdf").constData(), &after), 0);
    // Compared in whole seconds: a difference in the fraction of a second is not noticed here.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    const QList<OperationRecord::Step> steps = record.steps();
    // Replacing a file leaves two steps in this order: the old file went to the Trash, then the
    // new one was created under its name.
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0].type, OperationRecord::Step::Case::trashed);
    EXPECT_EQ(steps[1].type, OperationRecord::Step::Case::created);
    EXPECT_EQ(trashed(), 1);
    EXPECT_TRUE(hiddenTemporaries(dir, "F").isEmpty());

    // An empty text removes the field.
    MetadataEditor::Fields clear;
    // A null QString inside the optional is still a value, so the title counts as given and empty.
    // The author is absent from these fields and must survive the write.
    clear.title = QString();
    MetadataEditor::apply(clear, url("F/doc.pdf"), record, trash);
    EXPECT_FALSE(MetadataEditor::read(url("F/doc.pdf")).title);
    EXPECT_EQ(MetadataEditor::read(url("F/doc.pdf")).author, "Zoë Ångström");
}

TEST_F(EditInfoTest, AProtectedPdfNeedsItsPasswordAndStaysProtected) {
    const QByteArray locked = protectedPdf(smallPdf(QStringLiteral("Secret")), "pw");
    dir.writeFile("F/locked.pdf", locked);
    MetadataEditor::Fields fields;
    fields.title = QStringLiteral("New");
    OperationRecord record(OperationRecord::Kind::other);

    // No password given: refused, the file as it was, no copy left.
    EXPECT_FALSE(MetadataEditor::read(url("F/locked.pdf")).title);
    try {
        MetadataEditor::apply(fields, url("F/locked.pdf"), record, trash);
        // Reached just when apply() doesn't throw; without this line a write that went through
        // would pass unnoticed.
        ADD_FAILURE() << "a protected PDF was written without its password";
    } catch (const Error& error) {
        EXPECT_EQ(error.description(),
                  "“locked.pdf” is protected with a password, and the right password wasn't given.");
    }
    EXPECT_EQ(readFile(dir.path("F/locked.pdf")), locked);
    EXPECT_TRUE(hiddenTemporaries(dir, "F").isEmpty());

    struct Typed final : PdfInfo::PasswordLookup {
        std::optional<QByteArray> password(const QUrl&) override { return QByteArray("pw"); }
    } typed;
    // The lookup is shared by the process and held as a plain pointer. Typed is a local object, so
    // the previous lookup has to be back in place before this test ends.
    PdfInfo::PasswordLookup* const shell = PdfInfo::setPasswordLookup(&typed);
    EXPECT_EQ(MetadataEditor::read(url("F/locked.pdf")).title, "Secret");
    MetadataEditor::apply(fields, url("F/locked.pdf"), record, trash);
    PdfInfo::setPasswordLookup(shell);
    const QByteArray written = readFile(dir.path("F/locked.pdf"));
    // Read without a password the new file still reports itself locked, and with the old password
    // it shows the new title: the write kept both the protection and the password.
    EXPECT_EQ(PdfInfo::read(written).problem, PdfInfo::Problem::locked);
    EXPECT_EQ(PdfInfo::read(written, "pw").info->title, "New");
}

TEST_F(EditInfoTest, RefusalsNameTheFileAndLeaveItAsItWas) {
    dir.writeFile("F/photo.webp", "RIFF");
    dir.writeFile("F/garbage.jpg", "not a picture");
    dir.writeFile("F/phone.heic", heifWithTwoMetaBoxes());
    MetadataEditor::Fields title;
    title.title = QStringLiteral("x");
    // The refusals come for different reasons: no fields to write, a name of the wrong kind,
    // contents that are no picture, a picture whose info can't be changed without encoding it
    // again, and contents that are no PDF. The first case uses a good picture to show that empty
    // fields alone are enough.
    const struct {
        const char* name;
        MetadataEditor::Fields fields;
        const char* message;
    } cases[] = {
        {"F/a.jpg", {}, "There was nothing to do."},
        {"F/photo.webp", title, "“photo.webp” isn't a picture or PDF, so it has no info to edit here."},
        {"F/garbage.jpg", title, "“garbage.jpg” isn't a picture Kestrove can change."},
        {"F/phone.heic", title,
         "“phone.heic”: its info couldn't be changed without re-encoding it, so it was left as it was."},
        {"F/broken.pdf", title, "“broken.pdf” couldn't be read as a PDF or picture."},
    };
    for (const auto& c : cases) {
        const QByteArray before = readFile(dir.path(c.name));
        // A new record per case, so a step found below can only come from this refusal.
        OperationRecord record(OperationRecord::Kind::other);
        try {
            MetadataEditor::apply(c.fields, url(c.name), record, trash);
            ADD_FAILURE() << c.name << " was written";
        } catch (const Error& error) {
            EXPECT_EQ(error.description(), QString::fromUtf8(c.message)) << c.name;
        }
        EXPECT_EQ(readFile(dir.path(c.name)), before) << c.name;
        EXPECT_TRUE(record.steps().isEmpty());
    }
    EXPECT_TRUE(hiddenTemporaries(dir, "F").isEmpty());
    EXPECT_EQ(trashed(), 0);
}

// Another program saves the picture in place (the same file truncated and
// written again) while its new info is being written: the save is refused
// with a sentence naming it, that program's version keeps the name as it
// saved it, and nothing of it goes to the Trash or is left beside it.
TEST_F(EditInfoTest, APictureSavedInPlaceMeanwhileKeepsTheOtherProgramsVersion) {
    const QByteArray path = dir.path("F/a.jpg");
    // Last written long ago: the other program's save gets another date.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), old, 0), 0);
    // Another size and colour than the blue 32 by 24 picture, so the two versions can't have the
    // same bytes and the comparison at the end tells them apart.
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray theirs;
    QBuffer buffer(&theirs);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "JPEG"));

    MetadataEditor::Fields fields;
    fields.title = QStringLiteral("Mine");
    OperationRecord record(OperationRecord::Kind::other);
    // replaceContents calls this with the bytes it has read and expects the new ones back. Writing
    // to the disk from inside it puts the other program's save exactly between reading and
    // replacing, with no thread or timing involved. O_TRUNC keeps the same file, so a check of the
    // file's identity alone wouldn't notice the change.
    const auto saveInPlace = [&](const QByteArray& read) {
        const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, theirs.constData(), size_t(theirs.size())), theirs.size());
        ::close(fd);
        // Handing the bytes back as they were keeps the picture valid, so the refusal can only
        // come from what happened on the disk.
        return read;
    };
    try {
        MetadataEditor::replaceContents(url("F/a.jpg"), saveInPlace, record, trash, std::nullopt,
                                        QStringLiteral("” isn't a picture Kestrove can change."));
        ADD_FAILURE() << "written over the other program's version";
    } catch (const Error& error) {
        EXPECT_EQ(error.description(),
                  QStringLiteral("“a.jpg” was changed by another program meanwhile, so it "
                                 "was left as that program saved it."));
    }
    EXPECT_EQ(readFile(path), theirs);
    EXPECT_EQ(MetadataEditor::read(url("F/a.jpg")).title, std::nullopt);
    EXPECT_TRUE(record.steps().isEmpty());
    EXPECT_EQ(trashed(), 0);
    EXPECT_TRUE(hiddenTemporaries(dir, "F").isEmpty());
}

TEST_F(EditInfoTest, PicturesKeepTheirImageDataAndPngsLoseTheirOldTextFields) {
    QImage png(16, 16, QImage::Format_ARGB32);
    // Half transparent, so a write that lost or flattened the alpha channel would show in the
    // comparison of the pixels.
    png.fill(QColor(10, 200, 30, 128));
    png.setText(QStringLiteral("Title"), QStringLiteral("Old PNG title"));
    png.setText(QStringLiteral("Software"), QStringLiteral("kept"));
    ASSERT_TRUE(png.save(QString::fromUtf8(dir.path("F/p.png")), "PNG"));
    const QImage jpegBefore(QString::fromUtf8(dir.path("F/a.jpg")));

    MetadataEditor::Fields fields;
    fields.title = QStringLiteral("New title");
    fields.keywords = QStringList{"one"};
    OperationRecord record(OperationRecord::Kind::other);
    MetadataEditor::apply(fields, url("F/a.jpg"), record, trash);
    MetadataEditor::apply(fields, url("F/p.png"), record, trash);

    EXPECT_EQ(QImage(QString::fromUtf8(dir.path("F/a.jpg"))), jpegBefore); // decoded alike: not encoded again
    const QImage pngAfter(QString::fromUtf8(dir.path("F/p.png")));
    // The reader may choose another pixel format than the picture was made in, and images of
    // different formats don't compare as equal.
    EXPECT_EQ(pngAfter.convertToFormat(QImage::Format_ARGB32), png);
    // The old text field is gone while read() below gives the new title, so the file doesn't carry
    // two titles that disagree. Software is not a field edited here and stays.
    EXPECT_EQ(pngAfter.text(QStringLiteral("Title")), QString());
    EXPECT_EQ(pngAfter.text(QStringLiteral("Software")), QStringLiteral("kept"));
    for (const char* name : {"F/a.jpg", "F/p.png"}) {
        const MetadataEditor::Fields read = MetadataEditor::read(url(name));
        EXPECT_EQ(read.title, "New title") << name;
        EXPECT_EQ(read.keywords, QStringList{"one"}) << name;
    }
}

namespace {

// A browser window on the folder, as the shell wires it: the context menu's
// "Edit Info…" opens the real page.
class EditInfoOpening : public ::testing::Test {
protected:
    TempDir dir;
    // An optional, so that the wiring is made in SetUp. It goes with the fixture, after TearDown
    // has closed the windows that use it.
    std::optional<ShellWiring> wiring;
    BrowserWindowController* window = nullptr;
    FolderViewController* pane = nullptr;

    void SetUp() override {
        wiring.emplace();
        standInMenus([](FolderViewController* on, const QList<FileItem>& items) {
            return ContextMenu::build(items, on);
        });
        routeCommandsThroughWindows();
        // The store of passwords is shared by the process: one remembered from an earlier test
        // would open the PDF without asking.
        PdfPasswords::shared().clear();
        dir.writeFile("F/locked.pdf", protectedPdf(smallPdf(QStringLiteral("Secret")), "pw"));
        window = BrowserWindowController::open(dir.url("F", true));
        window->window()->show();
        settle();
        pane = window->folder();
        if (!PagePresenter::of(pane)) new PagePresenter(pane);
        // Selecting an item needs the listing, so no test starts before the folder's files are in
        // the pane.
        ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
    }
    void TearDown() override {
        // The handler a test installs refers to that test's local variables, so it is taken away
        // before anything else here could raise an alert.
        answerAlerts({});
        PdfPasswords::shared().clear();
        OperationCenter::shared().undoManager().clear();
        closeWindowsAndForget();
    }
    // Right-clicks the selected items and clicks "Edit Info…".
    void editInfoFromTheContextMenu(const QList<QUrl>& urls) {
        pane->select(urls, false);
        focus(pane->fileView()->view());
        std::unique_ptr<QMenu> menu(pane->contextMenu(pane->selectedItems()));
        ASSERT_TRUE(menu);
        // Found by its command and not by its label, so the wording of the menu can change without
        // breaking the test.
        const test::MenuItem item = test::commandItemIn(menu.get(), QStringLiteral("editInfo:"));
        ASSERT_TRUE(item.action);
        ASSERT_TRUE(popUpAndClick(item.holder, item.action, window->window(), QPoint(20, 20)));
    }
    // The tool window is asked first: a view that is still among the pane's children after its
    // page has closed doesn't count as an open page.
    EditInfoView* page() const {
        return ToolWindow::window(EditInfoPage::identifier) ? pane->findChild<EditInfoView*>() : nullptr;
    }
};

} // namespace

TEST_F(EditInfoOpening, ALockedPdfAsksForItsPasswordFirstAndCancellingOpensNothing) {
    struct Case {
        const char* name;
        QStringList typed; // passwords typed in turn; none left: Cancel
        bool opens;
        QStringList asked;
    };
    const Case cases[] = {
        {"cancelled", {}, false, {QStringLiteral("“locked.pdf” is protected with a password.")}},
        {"wrong, then right",
         {QStringLiteral("nope"), QStringLiteral("pw")},
         true,
         {QStringLiteral("“locked.pdf” is protected with a password."),
          QStringLiteral("That password doesn't open “locked.pdf”.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run in one window, so a password remembered or a page left open by the case
        // before would change what is asked and what page() finds.
        PdfPasswords::shared().clear();
        ToolWindow::close(EditInfoPage::identifier);
        QStringList asked;
        QStringList typed = c.typed;
        bool answered = false;
        // Plays the user at each alert. With "nope" and "pw" the first alert takes "nope" and one
        // password is left; the second takes "pw", the list is empty and answered is set. With
        // nothing to type, the first alert is answered with the second button, Cancel.
        answerAlerts([&](PaneAlert& alert) {
            asked.append(alert.messageText);
            auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data());
            if (typed.isEmpty() || !field) {
                answered = true;
                return PaneAlert::firstButton + 1;
            }
            field->setText(typed.takeFirst());
            if (typed.isEmpty()) answered = true;
            return PaneAlert::firstButton;
        });
        editInfoFromTheContextMenu({dir.url("F/locked.pdf")});
        ASSERT_TRUE(waitFor([&] { return answered; }));
        if (c.opens) {
            ASSERT_TRUE(waitFor([&] { return page() != nullptr; }));
            // Its fields are read with the password: the title shows.
            auto* title = qobject_cast<QLineEdit*>(page()->editor(Field::title));
            ASSERT_TRUE(title);
            EXPECT_EQ(title->text(), QStringLiteral("Secret"));
            // Typing a new title and pressing Save writes it with that password; the file stays protected.
            title->selectAll();
            QTest::keyClicks(title, QStringLiteral("Open"));
            QTest::mouseClick(page()->saveButton(), Qt::LeftButton);
            // The page closes itself after a save that worked, so its disappearance is the sign
            // that the file on the disk can be checked.
            ASSERT_TRUE(waitFor([&] { return !ToolWindow::window(EditInfoPage::identifier); }));
            const QByteArray written = readFile(dir.path("F/locked.pdf"));
            EXPECT_EQ(PdfInfo::read(written).problem, PdfInfo::Problem::locked);
            ASSERT_TRUE(PdfInfo::read(written, "pw").info);
            EXPECT_EQ(PdfInfo::read(written, "pw").info->title, "Open");
        } else {
            // Nothing opens, not even once every file would have been read.
            for (int round = 0; round < 2; ++round) {
                WorkPools::waitForDone(-1);
                QApplication::processEvents();
            }
            EXPECT_FALSE(page());
        }
        // The whole list is compared, so the number and order of the questions count too: in the
        // second case the save must not ask for the password again.
        EXPECT_EQ(asked, c.asked);
    }
}
