/*
 * Edits the note of one folder and keeps the editor in step with what is stored. show queues
 * unsaved typing for the old folder, then load reads the new note while the editor is read-only.
 * Typing goes through edited, which marks the text dirty and starts the timer that calls saveNow.
 * All modules share one serial queue, and a successful write posts noteChanged so that other
 * editors of that folder read it again. Each new read raises m_generation, and a result with an
 * older number is dropped.
 */
#include "Modules/NotesModule.h"

#include "Browser/PaneMarks/FolderNotesStrip.h"
#include "Design/HeaderControls.h"
#include "FileCore/FolderNotes.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

namespace kestrove {

namespace {

QUrl standardFolder(const QUrl& url) {
    return FileUrl::standardized(FileUrl::asDirectory(url));
}

// Two absent folders count as the same, one absent and one present as different. So show returns
// early when there was no folder and there still is none.
bool sameFolder(const std::optional<QUrl>& a, const std::optional<QUrl>& b) {
    if (!a || !b) return !a && !b;
    return standardFolder(*a) == standardFolder(*b);
}

QThreadPool* notesPool() {
    return WorkPools::forUrl(FolderNotes::shared().directory());
}

} // namespace

// Reads and saves of notes one at a time, in the order asked, on the pool
// of the notes folder's volume.
SerialQueue& NotesModule::queue() {
    // Never deleted, so the end of the program can't destroy it while a job still uses it.
    static SerialQueue* queue = new SerialQueue; // lives as long as the program
    return *queue;
}

NotesModule::NotesModule(QWidget* parent) : ModuleContent(parent) {
    setObjectName(QStringLiteral("NotesModule"));
    m_textView = new QPlainTextEdit(this);
    m_textView->setObjectName(QStringLiteral("NotesEditor"));
    m_textView->setFont(Theme::systemFont(13.5));
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->viewport()->setAutoFillBackground(false);
    m_textView->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    m_textView->document()->setDocumentMargin(12);
    m_textView->setAccessibleName(L("Note for this folder"));
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("NotesProblem"));
    m_problem->setWordWrap(true);
    m_problem->setContentsMargins(17, 6, 12, 0);
    m_problem->hide();
    layout->addWidget(m_problem);
    layout->addWidget(m_textView, 1);

    m_placeholder = new ElidedLabel(Qt::ElideMiddle, this);
    m_placeholder->setObjectName(QStringLiteral("NotesPlaceholder"));
    m_placeholder->setFont(Theme::systemFont(13.5));
    m_placeholder->setColor(Theme::tertiaryText());
    // Clicks pass through the placeholder to the editor beneath it.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Each edit restarts the timer: changes at 0 and 400 ms give one save at about 1000 ms.
    m_saveSoon.setSingleShot(true);
    m_saveSoon.setInterval(600);
    connect(&m_saveSoon, &QTimer::timeout, this, &NotesModule::saveNow);
    connect(m_textView, &QPlainTextEdit::textChanged, this, [this] {
        // Text put in by setText is not typing and must not mark the note dirty.
        if (!m_settingText) edited();
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        saveNow();
        // saveNow only queues the write; without this wait the program could end before it ran.
        queue().waitForDone();
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) saveNow();
    });
    QPointer<NotesModule> self(this);
    m_observer = NotificationCenter::shared().addObserver(
        FolderNotesStrip::noteChanged,
        [self](const Notification& note) {
            if (!self) return;
            const QUrl folder = note.userInfo.value(QStringLiteral("folder")).toUrl();
            if (!folder.isValid()) return;
            self->noteChanged(folder, quintptr(note.userInfo.value(QStringLiteral("from")).toULongLong()));
        },
        this);
    // Until a local folder is shown there is no note to type into.
    m_textView->setReadOnly(true);
    showPlaceholder();
}

void NotesModule::resizeEvent(QResizeEvent* event) {
    ModuleContent::resizeEvent(event);
    // The placeholder is in no layout, so it is placed by hand after each resize.
    showPlaceholder();
}

// The child widgets still exist here, as the base class deletes them later, so a last save can
// read the editor.
NotesModule::~NotesModule() {
    shutDown();
}

void NotesModule::show(const ModuleContext& context) {
    if (sameFolder(context.folder, m_folder)) return;
    // Pending typing belongs to the folder it was typed for.
    saveNow();
    // Set only after saveNow, which takes the folder to write to from this field.
    m_folder = context.folder;
    m_problem->hide();
    if (m_folder) {
        load();
    } else {
        // Makes a read still on its way for the former folder out of date, so it can't fill the
        // emptied editor.
        ++m_generation;
        m_loading = false;
        setText({});
        m_textView->setReadOnly(true);
        m_textView->document()->clearUndoRedoStacks();
        showPlaceholder();
    }
}

// The number ties a result to its request. If folder A is read as 4 and the user moves on to B, B
// gets 5, and A's late text is dropped because 5 is not 4.
void NotesModule::load() {
    const quint64 generation = ++m_generation;
    const QUrl folder = *m_folder;
    m_loading = true;
    // The former folder's text stays in view until the read answers. Typing into it now would be
    // saved as the new folder's note.
    m_textView->setReadOnly(true);
    // Behind any save still queued, so the note read is the newest.
    runInOrder(
        queue(), notesPool(), this, [folder] { return FolderNotes::shared().textFor(folder); },
        [this, generation](QString text) {
            if (m_generation != generation || m_closed) return;
            m_loading = false;
            setText(text);
            m_textView->setReadOnly(false);
            m_textView->document()->clearUndoRedoStacks();
            showPlaceholder();
        });
}

void NotesModule::setText(const QString& text) {
    m_settingText = true;
    m_textView->setPlainText(text);
    m_settingText = false;
}

void NotesModule::showPlaceholder() {
    if (!m_folder)
        m_placeholder->setText(L("Notes belong to folders on this computer."));
    else
        m_placeholder->setText(
            L("A note for “%1”. It’s saved as you type.", FileUrl::lastComponent(*m_folder)));
    // A visible problem label pushes the editor down, so its actual top is used; 12 is the
    // document margin.
    const int top = m_textView->geometry().top() + 12;
    // A width of 300 leaves 271 for the text; the lower bound of 0 covers a module narrower than
    // the margins.
    m_placeholder->setGeometry(17, top, std::max(0, width() - 17 - 12), m_placeholder->sizeHint().height());
    m_placeholder->setVisible(m_textView->toPlainText().isEmpty());
    m_placeholder->raise();
}

void NotesModule::edited() {
    m_placeholder->setVisible(m_textView->toPlainText().isEmpty());
    m_dirty = true;
    m_saveSoon.start();
}

// Leaves m_settingText false, unlike setText, so the change reaches edited and is saved.
void NotesModule::type(const QString& text) {
    m_textView->setPlainText(text);
}

void NotesModule::saveNow() {
    m_saveSoon.stop();
    if (!m_dirty || !m_folder) return;
    // Cleared before the write runs, so typing during the write marks the note dirty again.
    m_dirty = false;
    const QUrl folder = *m_folder;
    // The text is copied here because widgets may not be touched from the worker.
    const QString text = m_textView->toPlainText();
    const quintptr from = quintptr(this);
    QPointer<NotesModule> self(this);
    queue().start(notesPool(), [self, folder, text, from] {
        const bool written = FolderNotes::shared().write(text, folder);
        // Goes back to the main thread through the application object and not the module, so other
        // editors still hear of a save whose module is gone.
        QMetaObject::invokeMethod(
            qApp,
            [self, folder, written, from] {
                if (written) {
                    NotificationCenter::shared().post(
                        FolderNotesStrip::noteChanged, nullptr,
                        {{QStringLiteral("folder"), folder}, {QStringLiteral("from"), qulonglong(from)}});
                    if (self) self->m_problem->hide();
                    return;
                }
                if (!self) return;
                self->m_problem->setText(
                    L("The note for “%1” couldn’t be saved.", FileUrl::lastComponent(folder)));
                self->m_problem->show();
                // Still on that folder: the text is written again with the next save.
                if (sameFolder(self->m_folder, folder) && !self->m_closed) self->m_dirty = true;
            },
            Qt::QueuedConnection);
    });
}

void NotesModule::noteChanged(const QUrl& folder, quintptr from) {
    // Unsaved typing wins over another editor's save. The sender's number filters out the echo of
    // this module's own write.
    if (m_dirty || m_closed || from == quintptr(this)) return;
    if (!m_folder || !sameFolder(folder, m_folder)) return;
    // Another editor saved this note: read it again, keeping the undo history.
    const quint64 generation = ++m_generation;
    runInOrder(
        queue(), notesPool(), this, [folder] { return FolderNotes::shared().textFor(folder); },
        [this, generation](QString text) {
            // Dirty is tested again, as the user may have typed while the read was running.
            if (m_generation != generation || m_dirty || m_closed) return;
            // Setting equal text would needlessly send the cursor back to the start.
            if (m_textView->toPlainText() != text) setText(text);
            // This read may have replaced one begun by load, whose result is then dropped. The
            // loading state and the read-only lock are therefore ended here too.
            m_loading = false;
            m_textView->setReadOnly(false);
            showPlaceholder();
        });
}

QString NotesModule::subtitle() const {
    return m_folder ? L("for %1", FileUrl::lastComponent(*m_folder)) : QString();
}

void NotesModule::focusContent() {
    if (window()) m_textView->setFocus(Qt::OtherFocusReason);
}

// The save comes before m_closed is set and is only queued, so it can finish after the module is
// gone. The destructor's call after an earlier one does nothing.
void NotesModule::shutDown() {
    if (m_closed) return;
    saveNow();
    m_closed = true;
    NotificationCenter::shared().removeObserver(m_observer);
    m_observer = 0;
}

} // namespace kestrove
