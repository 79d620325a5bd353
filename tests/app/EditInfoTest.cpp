// The Edit Info page: when it is offered, the model's fields, what a save
// writes into pictures (a JPEG made here), and how failures end.
#include "Browser/FolderViewController.h"
#include "BrowserTestSupport.h"
#include "FileCore/FileItem.h"
#include "FileOps/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Tools/EditInfoMetadata.h"
#include "Tools/EditInfoModel.h"
#include "Tools/EditInfoPage.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;
using Field = EditInfoModel::Field;

namespace {

class EditInfoTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir trashDir;
    TrashCan trash = TrashCan::folder(trashDir.url("Trash", true));

    void SetUp() override {
        dir.makeFolder("F/sub");
        for (const char* name : {"F/a.jpg", "F/b.jpg"}) {
            QImage picture(32, 24, QImage::Format_RGB32);
            picture.fill(Qt::blue);
            ASSERT_TRUE(picture.save(QString::fromUtf8(dir.path(name)), "JPEG"));
        }
        dir.writeFile("F/broken.pdf", "not a PDF at all");
        dir.writeFile("F/text.txt", "x");
        dir.makeSymlink("F/link.jpg", "a.jpg");
        EditInfoModel::trashForTesting = [this]() -> const TrashCan& { return trash; };
    }
    void TearDown() override {
        EditInfoModel::trashForTesting = nullptr;
        // Saves leave undo steps on the application's stack: later tests start without them.
        OperationCenter::shared().undoManager().clear();
    }

    QUrl url(const char* relative) const { return dir.url(relative); }
    EditInfoModel* model(const QList<QUrl>& urls) const {
        QList<MetadataEditor::Fields> read;
        for (const QUrl& each : urls)
            read << MetadataEditor::read(each);
        return new EditInfoModel(urls, read);
    }
    // Saves and waits until the save has come back to the main thread.
    static void save(EditInfoModel& model) {
        bool ended = false;
        model.onSaved = [&] { ended = true; };
        model.apply();
        ASSERT_TRUE(waitFor([&] { return ended; }));
    }
    qsizetype trashed() const {
        return QDir(QString::fromUtf8(trashDir.path("Trash"))).entryList(QDir::Files | QDir::Hidden).size();
    }
};

} // namespace

TEST_F(EditInfoTest, OfferedForPicturesAndPdfsOnly) {
    auto items = [&](std::initializer_list<const char*> names) {
        QList<FileItem> list;
        for (const char* name : names)
            list << FileItem::make(url(name)).value();
        return list;
    };
    EXPECT_FALSE(EditInfoPage::applies({}));
    EXPECT_TRUE(EditInfoPage::applies(items({"F/a.jpg", "F/broken.pdf"})));
    EXPECT_FALSE(EditInfoPage::applies(items({"F/a.jpg", "F/text.txt"})));
    EXPECT_FALSE(EditInfoPage::applies(items({"F/a.jpg", "F/link.jpg"}))); // a link is not a file
    EXPECT_FALSE(EditInfoPage::applies({FileItem::make(dir.url("F/sub", true)).value()}));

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
    m->setText(Field::keywords, "sea, sun");
    EXPECT_TRUE(m->isTouched(Field::title));
    EXPECT_EQ(m->summary(), "Title, Keywords on 1 file");
    const MetadataEditor::Fields fields = m->fields();
    EXPECT_EQ(fields.title, "Sunset");
    EXPECT_EQ(fields.keywords, (QStringList{"sea", "sun"}));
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
    Q_EMIT title->textEdited("x");
    EXPECT_TRUE(view.saveButton()->isEnabled());
    EXPECT_EQ(view.summary()->text(), "Title on 1 file");
    EXPECT_TRUE(view.editor(Field::copyright));
}

TEST_F(EditInfoTest, SavingWritesTheTouchedFieldsAndKeepsTheOldPictureInTheTrash) {
    {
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
    EXPECT_EQ(trashed(), 1);
    // The picture is still a picture; no scratch copy is left beside it.
    EXPECT_FALSE(QImage(QString::fromUtf8(dir.path("F/a.jpg"))).isNull());
    for (const QString& name : QDir(QString::fromUtf8(dir.path("F"))).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.startsWith(".kestrove-")) << name.toStdString();

    // Two files that differ: the title is Mixed; only spaces typed clear it in both.
    std::unique_ptr<EditInfoModel> both(model({url("F/a.jpg"), url("F/b.jpg")}));
    EXPECT_TRUE(both->isMixed(Field::title));
    EXPECT_EQ(both->text(Field::title), "");
    EXPECT_FALSE(both->isMixed(Field::copyright));
    both->setText(Field::title, "   ");
    EXPECT_EQ(both->summary(), "Title on 2 files");
    EXPECT_EQ(both->fields().title, "");
    // A second Save while the first runs writes nothing more.
    bool ended = false;
    both->onSaved = [&] { ended = true; };
    both->apply();
    both->apply();
    ASSERT_TRUE(waitFor([&] { return ended; }));
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
    EXPECT_EQ(trashed(), 3);
    EXPECT_FALSE(MetadataEditor::read(url("F/a.jpg")).title);
    EXPECT_EQ(MetadataEditor::read(url("F/a.jpg")).author, "Ann"); // untouched, kept
}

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

    // Only PDFs: no Copyright row, and the page says PDFs are left alone.
    EditInfoView view(m.release());
    EXPECT_FALSE(view.editor(Field::copyright));
    EXPECT_TRUE(view.findChild<QWidget*>("EditInfoPdfNotice"));
    EXPECT_EQ(view.notice()->text(), *view.model()->error());
}

TEST_F(EditInfoTest, ThePanesCommandIsOnlyOfferedForPicturesAndPdfs) {
    auto& hooks = FolderViewController::fileCommandHooks();
    const auto saved = hooks;
    QList<QList<QUrl>> opened;
    EditInfoPage::install();
    hooks.editInfo = [&](FolderViewController*, const QList<QUrl>& urls) { opened << urls; };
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
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().size(), 2);
    hooks = saved;
}
