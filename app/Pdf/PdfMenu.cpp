/*
 * Connects the "PDF" menu to the PDF operations: it works out which selected files count, decides
 * whether a command may run, and leads each command through its questions to the operation itself.
 * A chosen command arrives at perform(), which picks a ...Selection method; most of these read the
 * selection once, call unlock() for protected files, may open a sheet, and end in combine, split,
 * rotate, keep or makeSearchable. The same selection check answers validate() and the watch that
 * enables the submenu. install() registers both the responder and the watch, so it has to run once
 * the application object exists.
 */
#include "Pdf/PdfMenu.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "FileCore/FileItem.h"
#include "Media/MediaConverter.h"
#include "Pdf/CombineSheet.h"
#include "Pdf/CompressSheet.h"
#include "Pdf/EditPagesView.h"
#include "Pdf/PdfActions.h"
#include "Pdf/SplitSheet.h"
#include "Support/Commands.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>

namespace kestrove {

// --- Reading the selection ---

PdfActions::Chosen PdfActions::choose(const QList<QUrl>& selected) {
    Chosen chosen;
    // The pane's order is kept. A PDF goes into both lists and a picture only into `all`, so
    // `pdfs` is always a subset of `all`; other kinds are dropped.
    for (const QUrl& url : selected) {
        if (FileUrl::isDirectoryUrl(url)) continue;
        const QString kind = MediaConverter::kindOf(url);
        if (kind == u"pdf") chosen.pdfs.append(url);
        if (kind == u"pdf" || kind == u"image") chosen.all.append(url);
    }
    return chosen;
}

PdfActions::Chosen PdfActions::chosen() const {
    FolderViewController* pane = hostPane();
    // No pane and a remote session both give empty lists, which makes validateCommand() refuse
    // every command.
    if (!pane || pane->session().isRemote()) return {};
    return choose(pane->selectedURLs());
}

// One PDF among the items is enough; the rest of the selection doesn't matter.
bool PdfActions::applies(const QList<FileItem>& items) {
    return std::any_of(items.cbegin(), items.cend(), [](const FileItem& item) {
        return item.kind == FileItem::Kind::file && MediaConverter::kindOf(item.url()) == u"pdf";
    });
}

bool PdfActions::validateCommand(const QString& command) const {
    const Chosen now = chosen();
    // Combining needs a PDF and at least two files in total: one PDF with one picture qualifies,
    // while two pictures or a single PDF don't.
    if (command == QLatin1String(combineCommand)) return !now.pdfs.isEmpty() && now.all.size() > 1;
    if (command == QLatin1String(editPagesCommand)) return now.pdfs.size() == 1;
    // The remaining commands, and the empty command that stands for the submenu itself, need just
    // one PDF.
    return !now.pdfs.isEmpty();
}

// --- Commands ---

void PdfActions::combineSelection() {
    const Chosen now = chosen();
    // The same condition as in validateCommand(), tested again because perform() calls this
    // without validating first.
    if (now.pdfs.isEmpty() || now.all.size() <= 1) return;
    // The prompt, the page count and the sheet all answer later, so the object is held by a
    // guarded pointer and the files by value. A selection changed in the meantime doesn't alter
    // which files are worked on.
    QPointer<PdfActions> self(this);
    // Only the PDFs go through the password prompt, though the pictures are combined too.
    unlock(now.pdfs, hostWindow(), [self, now](bool open) {
        if (!open || !self) return;
        // The pages are counted on a worker: a PDF is read in full to count them.
        WorkPools::run(
            WorkPools::forUrls(now.all), self.data(), [all = now.all] { return CombineSheet::pageCounts(all); },
            [self, all = now.all](const QList<int>& pages) {
                auto sheet = std::make_shared<CombineSheet>(all, pages);
                // The files to combine are the ones the sheet hands back, not the captured list.
                sheet->ask(self->hostWindow(), [self](const QList<QUrl>& urls, const QString& name) {
                    if (self) self->combine(urls, name);
                });
            });
    });
}

void PdfActions::splitSelection() {
    const QList<QUrl> pdfs = chosen().pdfs;
    if (pdfs.isEmpty()) return;
    QPointer<PdfActions> self(this);
    unlock(pdfs, hostWindow(), [self, pdfs](bool open) {
        if (!open || !self) return;
        // Counting starts only after unlock() succeeded, so the password of a protected PDF is
        // already stored when the file is read.
        WorkPools::run(
            WorkPools::forUrls(pdfs), self.data(), [pdfs] { return SplitSheet::pageCounts(pdfs); },
            [self, pdfs](const QList<int>& counts) {
                auto sheet = std::make_shared<SplitSheet>(pdfs, counts);
                sheet->ask(self->hostWindow(), [self, pdfs](const PdfTools::SplitMode& mode) {
                    if (self) self->split(pdfs, mode);
                });
            });
    });
}

void PdfActions::compressSelection() {
    const QList<QUrl> pdfs = chosen().pdfs;
    if (pdfs.isEmpty()) return;
    QPointer<PdfActions> self(this);
    unlock(pdfs, hostWindow(), [self, pdfs](bool open) {
        if (!open || !self) return;
        auto sheet = std::make_shared<CompressSheet>(pdfs);
        // `made` holds candidates already compressed under temporary names; keep() puts them in
        // place of the originals or beside them, as `replace` says.
        sheet->ask(self->hostWindow(), [self](const QList<Squeezed>& made, bool replace) {
            if (self && !made.isEmpty()) {
                self->keep(made, replace);
                return;
            }
            for (const Squeezed& candidate : made)
                candidate.scratch.discard();
        });
    });
}

void PdfActions::rotateSelection(int degrees) {
    const QList<QUrl> pdfs = chosen().pdfs;
    QPointer<PdfActions> self(this);
    // There is no sheet to fill in: the run starts as soon as every file can be opened.
    unlock(pdfs, hostWindow(), [self, pdfs, degrees](bool open) {
        if (open && self) self->rotate(pdfs, degrees);
    });
}

void PdfActions::searchableSelection() {
    const QList<QUrl> pdfs = chosen().pdfs;
    QPointer<PdfActions> self(this);
    unlock(pdfs, hostWindow(), [self, pdfs](bool open) {
        if (open && self) self->makeSearchable(pdfs);
    });
}

void PdfActions::editPagesSelection() {
    if (chosen().pdfs.isEmpty()) return;
    const QList<QUrl> pdfs = chosen().pdfs;
    // The page editor takes exactly one document, the rule validateCommand() applies to this
    // command as well.
    if (pdfs.size() != 1) return;
    PdfPagesPage::show(pdfs.first(), hostPane());
}

// --- The responder ---

bool PdfActions::respondsTo(const QString& command) const {
    // A new command has to be added here, in perform() and in PdfMenu::entries(); one missing from
    // this list isn't recognised as ours.
    for (const char* ours : {editPagesCommand, combineCommand, splitCommand, compressCommand, searchableCommand,
                             rotateCommand})
        if (command == QLatin1String(ours)) return true;
    return false;
}

bool PdfActions::validate(const QString& command, QAction* item) {
    Q_UNUSED(item);
    return validateCommand(command);
}

// A command that matches none of the names does nothing. The three rotate items share one
// identifier, so the angle comes from the argument of the command being run: "Rotate PDF Left"
// carries -90 and leads to rotateSelection(-90).
void PdfActions::perform(const QString& command) {
    if (command == QLatin1String(editPagesCommand))
        editPagesSelection();
    else if (command == QLatin1String(combineCommand))
        combineSelection();
    else if (command == QLatin1String(splitCommand))
        splitSelection();
    else if (command == QLatin1String(compressCommand))
        compressSelection();
    else if (command == QLatin1String(searchableCommand))
        searchableSelection();
    else if (command == QLatin1String(rotateCommand))
        rotateSelection(Commands::shared().argument().toInt());
}

// --- The menu ---

namespace {

CommandEntry item(const char* title, const char* id, const QVariant& data = {}) {
    CommandEntry e;
    e.id = QString::fromLatin1(id);
    e.title = QString::fromUtf8(title); // used as written
    e.data = data;
    return e;
}

// Enables the "PDF" submenu item of every menu that opens while the
// selection holds no PDF.
class SubmenuWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Installed on the application, this filter sees the events of all its objects, so the
        // cheap type test comes first. The event is only observed; passing it to the base class
        // lets the menu open as usual.
        if (event->type() == QEvent::Show)
            if (auto* menu = qobject_cast<QMenu*>(watched))
                for (QAction* action : menu->actions())
                    if (isPdfMenu(action->menu())) action->setEnabled(PdfActions::shared().validateCommand({}));
        return QObject::eventFilter(watched, event);
    }

private:
    // The submenu is recognised by its contents: an action whose object name is the Edit Pages
    // identifier. Menu actions must therefore carry their command identifier as object name, and
    // the Edit Pages entry must stay in the menu, or the watch no longer finds it.
    static bool isPdfMenu(const QMenu* menu) {
        if (!menu) return false;
        for (const QAction* action : menu->actions())
            if (action->objectName() == QLatin1String(PdfActions::editPagesCommand)) return true;
        return false;
    }
};

} // namespace

QString PdfMenu::title() {
    return L("PDF");
}

QList<CommandEntry> PdfMenu::entries() {
    return {
        item("Edit Pages…", PdfActions::editPagesCommand),
        item("Combine into One PDF…", PdfActions::combineCommand),
        item("Split PDF…", PdfActions::splitCommand),
        {},
        item("Compress PDF…", PdfActions::compressCommand),
        item("Make PDF Searchable", PdfActions::searchableCommand),
        {},
        item("Rotate PDF Left", PdfActions::rotateCommand, -90),
        item("Rotate PDF Right", PdfActions::rotateCommand, 90),
        item("Rotate PDF Upside Down", PdfActions::rotateCommand, 180),
    };
}

void PdfMenu::install() {
    Commands::shared().addApplicationResponder(&PdfActions::shared());
    // The static keeps this to one watch however often install() runs, and Qt doesn't call a
    // filter twice when it is installed again on the same object.
    static SubmenuWatch* watch = new SubmenuWatch(qApp);
    qApp->installEventFilter(watch);
}

} // namespace kestrove
