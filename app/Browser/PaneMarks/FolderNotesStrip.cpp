/*
 * Shows and edits the note of a pane's folder in a strip that can be hidden, folded to one preview
 * line or open. show() switches folders and load() reads the note on a worker; typing goes through
 * edited() to a delayed saveNow(). Reads and writes share one process-wide queue, and the m_loads
 * counter drops reads that newer text has overtaken. The buttons and commands change the state
 * flags and then call apply(), which derives the widgets' state from them. After a save a
 * notification makes the other strips on the same folder read again.
 */
#include "Browser/PaneMarks/FolderNotesStrip.h"

#include "Design/Appearance.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "FileCore/FolderNotes.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kestrove {

namespace {

QString localized(const char* text) {
    return QCoreApplication::translate("FolderNotesStrip", text);
}

// Two missing folders count as the same, a missing and a present one as different. Standardizing
// first lets different spellings of one location match.
bool sameFolder(const std::optional<QUrl>& a, const std::optional<QUrl>& b) {
    if (!a || !b) return !a && !b;
    return FileUrl::standardized(*a) == FileUrl::standardized(*b);
}

QString trimmedSpacesAndTabs(const QString& s) {
    qsizetype begin = 0, end = s.size();
    while (begin < end && (s[begin] == QLatin1Char(' ') || s[begin] == QLatin1Char('\t')))
        ++begin;
    while (end > begin && (s[end - 1] == QLatin1Char(' ') || s[end - 1] == QLatin1Char('\t')))
        --end;
    return s.mid(begin, end - begin);
}

QToolButton* flatButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Reads and writes of notes, one after another in the order asked, on the
// pool of the notes folder's volume: a read asked after a save gets what was
// saved, and no older text is written after a newer one. A home on a mount
// that stops answering holds back only the notes (and that volume's work).
class NoteQueue {
public:
    static NoteQueue& shared() {
        static NoteQueue* queue = new NoteQueue; // kept until the end: jobs may outlive quit
        return *queue;
    }
    // Only a call that finds the queue idle starts a drain; later jobs join the running one. That
    // keeps a single worker on the queue, and with it the order of the jobs.
    void async(std::function<void()> job) {
        std::lock_guard guard(m_lock);
        m_jobs.push_back(std::move(job));
        if (m_running) return;
        m_running = true;
        WorkPools::run(WorkPools::forPath(FileUrl::path(FolderNotes::shared().directory())),
                       [this] { drain(); });
    }
    // Waits until the queue is empty and its last job has finished, reads included. False means
    // the time ran out first.
    bool waitForDone(int msecs) {
        std::unique_lock guard(m_lock);
        return m_idle.wait_for(guard, std::chrono::milliseconds(msecs), [this] { return !m_running; });
    }

private:
    void drain() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard guard(m_lock);
                if (m_jobs.empty()) {
                    // Cleared under the same lock as the check for an empty queue. A job added
                    // just before is still found by this loop, and one added just after starts a
                    // new drain, so none is left waiting.
                    m_running = false;
                    m_idle.notify_all();
                    return;
                }
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs with the lock released, so callers can queue more while a slow read or write is
            // under way.
            job();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;
};

} // namespace

bool FolderNotesStrip::waitForSaves(int msecs) {
    return NoteQueue::shared().waitForDone(msecs);
}

// saveNow() only queues the write, so quitting has to wait for the queue as well, up to the limit
// given.
void FolderNotesStrip::saveBeforeQuit() {
    saveNow();
    // The pools drop what is still queued once the event loop has ended.
    waitForSaves(WorkPools::finishWaitMs);
}

QColor FolderNotesStrip::tint() {
    return Theme::dynamic(QColor(0xD9, 0x77, 0x06), QColor(0xFB, 0xBF, 0x24)).resolve();
}

bool FolderNotesStrip::expanded() {
    return UserDefaults::standard().boolValue(expandedKey, true);
}

FolderNotesStrip::FolderNotesStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FolderNotesStrip"));
    m_icon = new QLabel(this);
    m_icon->setPixmap(Symbols::icon(QStringLiteral("note.text")).pixmap(14, 14));
    m_title = new QLabel(localized("Notes"), this);
    m_title->setFont(Theme::systemFont(12, QFont::DemiBold));
    m_preview = new QLabel(this);
    m_preview->setFont(Theme::systemFont(12));
    m_preview->setForegroundRole(QPalette::PlaceholderText);
    // The ignored width hint keeps a long first line from widening the strip; the label takes
    // whatever room the header has left.
    m_preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_editButton = flatButton(this);
    m_editButton->setObjectName(QStringLiteral("NotesEditButton"));
    m_editButton->setFont(Theme::systemFont(11.5, QFont::Medium));
    m_foldButton = flatButton(this);
    m_foldButton->setObjectName(QStringLiteral("NotesFoldButton"));
    m_closeButton = flatButton(this);
    m_closeButton->setObjectName(QStringLiteral("NotesCloseButton"));
    m_closeButton->setIcon(Symbols::icon(QStringLiteral("xmark")));
    m_closeButton->setAccessibleName(QStringLiteral("Hide Notes"));
    m_closeButton->setToolTip(localized("Hide the note (it's kept)"));
    connect(m_editButton, &QToolButton::clicked, this, &FolderNotesStrip::toggleEdit);
    connect(m_foldButton, &QToolButton::clicked, this, &FolderNotesStrip::flip);
    connect(m_closeButton, &QToolButton::clicked, this, &FolderNotesStrip::closeStrip);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_icon);
    header->addWidget(m_title);
    header->addWidget(m_preview, 1);
    header->addWidget(m_editButton);
    header->addWidget(m_foldButton);
    header->addWidget(m_closeButton);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->setContentsMargins(12, 7, 10, 8);
    column->addLayout(header);

    m_saveSoon.setSingleShot(true);
    // Each edit starts the timer again, so a note is written half a second after the last change,
    // not once per keystroke.
    m_saveSoon.setInterval(500);
    connect(&m_saveSoon, &QTimer::timeout, this, &FolderNotesStrip::saveNow);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &FolderNotesStrip::saveBeforeQuit);
    // Leaving the application saves at once, without waiting for the timer.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) saveNow();
    });
    m_observer = NotificationCenter::shared().addObserver(
        noteChanged,
        [self = QPointer<FolderNotesStrip>(this)](const Notification& n) {
            if (!self) return;
            const QUrl folder = n.userInfo.value(QStringLiteral("folder")).toUrl();
            // A strip skips the notification of its own save, recognised by its address sent as a
            // number: it already has that text, and reading it again would redo the editor for
            // nothing.
            if (!folder.isValid() ||
                n.userInfo.value(QStringLiteral("from")).toULongLong() == quintptr(self.data()))
                return;
            // Text typed here and not yet saved wins over what another strip wrote.
            if (!sameFolder(folder, self->m_folder) || self->m_dirty) return;
            self->load();
        },
        this);
    // Starts hidden; apply() shows the strip once there is a note or the user opens one.
    QWidget::setVisible(false);
}

// The editor is made when a note first shows open: most folders have none,
// and a text editor is costly to make and to lay out with every pane.
void FolderNotesStrip::makeEditor() {
    m_textView = new QTextEdit(this);
    m_textView->setObjectName(QStringLiteral("NotesText"));
    m_textView->setAcceptRichText(false);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setFont(Theme::systemFont(12.5));
    m_textView->viewport()->setAutoFillBackground(false);
    m_textView->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->document()->setDocumentMargin(2);
    m_textView->setAccessibleName(localized("Note for this folder"));
    m_textView->setFixedHeight(0);
    m_textView->setVisible(false);
    // m_loading marks changes made by the code itself. Only real typing may reach edited(), or
    // showing a note would mark it as changed.
    connect(m_textView, &QTextEdit::textChanged, this, [this] {
        if (!m_loading && m_editing) edited();
    });
    m_placeholder =
        new QLabel(localized("Write about this folder. Markdown works, and it saves as you type."),
                   m_textView->viewport());
    m_placeholder->setFont(Theme::systemFont(12.5));
    m_placeholder->setForegroundRole(QPalette::PlaceholderText);
    // Clicks on the hint go through to the editor below it.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->move(7, 2);

    static_cast<QVBoxLayout*>(layout())->addWidget(m_textView);
}

// The queued save holds copies of the folder and text and doesn't touch the strip, so it can run
// after the strip is gone.
FolderNotesStrip::~FolderNotesStrip() {
    saveNow();
}

bool FolderNotesStrip::hasText() const {
    return !m_text.trimmed().isEmpty();
}

// A folder without a note shows nothing unless the user opened the strip by hand.
bool FolderNotesStrip::isShown() const {
    return m_folder && (hasText() || m_openedByHand);
}

// The expanded setting is one stored value for all strips, so editing opens the body regardless of
// it.
bool FolderNotesStrip::bodyShown() const {
    return isShown() && (expanded() || m_editing);
}

void FolderNotesStrip::show(const std::optional<QUrl>& folder) {
    if (sameFolder(folder, m_folder)) return;
    // Must come before m_folder changes: saveNow() writes to the current folder, and the old note
    // would otherwise land in the new one.
    saveNow();
    m_folder = folder;
    m_openedByHand = false;
    m_editing = false;
    // The last folder's note is gone at once; this one's shows once read.
    showText(QString());
    load();
}

void FolderNotesStrip::load() {
    // Each read takes the next number. When folders change quickly, say reads 4 and 5, the answer
    // to 4 no longer matches m_loads and is dropped.
    const quint64 generation = ++m_loads;
    // While a read is under way the editor stays read-only, so nobody types into a text that is
    // about to be replaced.
    m_reading = bool(m_folder);
    if (m_textView) applyToEditor(bodyShown());
    if (!m_folder) return;
    const QUrl folder = *m_folder;
    ContextPost post(this);
    NoteQueue::shared().async([post, folder, generation, this] {
        // With the strip gone, the read is skipped. The job itself uses no member; only the lambda
        // given to post does.
        if (!post.alive()) return;
        QString text = FolderNotes::shared().textFor(folder);
        post([this, generation, text = std::move(text)] {
            // A later read, or a save made meanwhile, is newer.
            if (generation != m_loads || m_dirty) return;
            m_reading = false;
            showText(text);
        });
    });
}

void FolderNotesStrip::showText(const QString& text) {
    m_text = text;
    m_dirty = false;
    m_showingRendered = false;
    if (m_textView) {
        // Loading leaves nothing to undo.
        m_textView->setUndoRedoEnabled(false);
        m_textView->setUndoRedoEnabled(true);
        // Without the flag, clearing during editing would reach edited(), which would take the
        // empty document for the note and mark it for saving.
        m_loading = true;
        m_textView->clear();
        m_loading = false;
    }
    apply();
}

// The first line with more than spaces and tabs decides, with every # removed: "\n## Trip
// plan\nmore" gives "Trip plan".
QString FolderNotesStrip::previewLine(const QString& text) {
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (trimmedSpacesAndTabs(line).isEmpty()) continue;
        QString stripped = line;
        stripped.remove(QLatin1Char('#'));
        return trimmedSpacesAndTabs(stripped);
    }
    return {};
}

void FolderNotesStrip::apply() {
    const bool shown = isShown();
    const bool body = bodyShown();
    // The editor must exist before applyToEditor() below fills it. Once made it is kept, and
    // folding only hides it.
    if (body && !m_textView) makeEditor();
    QWidget::setVisible(shown);
    m_preview->setText(body ? QString() : previewLine(m_text));
    m_title->setText(localized("Notes"));
    m_editButton->setText(m_editing ? QStringLiteral("Done")
                                    : (hasText() ? QStringLiteral("Edit") : QStringLiteral("Write")));
    // A folded note offers only the fold button beside its preview: edit and close are hidden
    // until it is open. Without text the fold button goes instead, as there is nothing to fold.
    m_editButton->setVisible(!(!body && hasText()));
    if (body) {
        m_foldButton->setIcon(Symbols::icon(QStringLiteral("chevron.up")));
        m_foldButton->setAccessibleName(QStringLiteral("Fold"));
        m_foldButton->setToolTip(QStringLiteral("Fold the note"));
    } else {
        m_foldButton->setIcon(Symbols::icon(QStringLiteral("chevron.down")));
        m_foldButton->setAccessibleName(QStringLiteral("Open"));
        m_foldButton->setToolTip(QStringLiteral("Open the note"));
    }
    m_foldButton->setVisible(hasText());
    m_closeButton->setVisible(!(hasText() && !body));
    if (m_textView) applyToEditor(body);
    update();
    // Runs last, when the widgets already have their new state.
    if (onChange) onChange();
}

// The document holds either the plain source, while editing, or the rendered Markdown. m_text
// stays the source in both cases and is never taken from the rendered form.
void FolderNotesStrip::applyToEditor(bool body) {
    m_textView->setVisible(body);
    const bool typing = m_editing && !m_reading;
    m_textView->setReadOnly(!typing);
    m_textView->setTextInteractionFlags(typing ? Qt::TextEditorInteraction
                                               : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_loading = true;
    if (m_editing) {
        // The text is set only when it differs, as setting it would lose the cursor and the undo
        // steps. After rendering it is always set, because the document then holds formatted text
        // without the Markdown signs.
        if (m_showingRendered || m_textView->toPlainText() != m_text) {
            m_textView->setPlainText(m_text);
            m_textView->setUndoRedoEnabled(false);
            m_textView->setUndoRedoEnabled(true);
        }
        m_showingRendered = false;
    } else {
        QString markdown = m_text.trimmed();
        m_textView->setMarkdown(markdown);
        m_showingRendered = true;
    }
    m_loading = false;
    m_textView->setFixedHeight(!body ? 0 : (m_editing ? 96 : renderedHeight()));
    m_placeholder->setVisible(body && m_editing && m_text.isEmpty());
    m_placeholder->resize(m_placeholder->sizeHint());
    // The viewport may not have its final width yet, so the height is measured again from the
    // event loop.
    if (body && !m_editing) refitSoon();
}

// Height of the rendered note plus 4 pixels, kept within 22 and 180: 41.3 gives 42 + 4 = 46, and
// 300 gives 180, where the editor scrolls. Without a usable width it answers 60 until a refit can
// measure.
int FolderNotesStrip::renderedHeight() const {
    QTextDocument* document = m_textView ? m_textView->document() : nullptr;
    const int width = m_textView ? m_textView->viewport()->width() : 0;
    if (!document || width <= 0) return 60;
    document->setTextWidth(width);
    const double used = document->documentLayout()->documentSize().height();
    return std::clamp(int(std::ceil(used)) + 4, 22, 180);
}

void FolderNotesStrip::refitSoon() {
    // Several requests before the event loop runs end in one measurement.
    if (m_refitQueued) return;
    m_refitQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_refitQueued = false;
            // The state is checked when the call runs, since the strip may have been folded,
            // hidden or put into editing since it was queued. Editing has its own fixed height.
            if (!m_textView || isHidden() || !expanded() || m_editing || !window()->isVisible()) return;
            const int height = renderedHeight();
            if (std::abs(height - m_textView->height()) > 1) m_textView->setFixedHeight(height);
        },
        Qt::QueuedConnection);
}

void FolderNotesStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the width affects line wrapping. The refit changes the height, and reacting to that
    // would queue another refit each time.
    if (std::abs(width() - m_lastWidth) > 0) {
        m_lastWidth = width();
        refitSoon();
    }
}

void FolderNotesStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = Appearance::shared().isDark();
    QColor fill = QColor::fromRgbF(0.9607843137254902f, 0.6196078431372549f, 0.043137254901960784f);
    fill.setAlphaF(dark ? 0.13f : 0.1f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, fill);
}

void FolderNotesStrip::edited() {
    // Takes over the text without calling apply(), so the document isn't touched while the user
    // types.
    m_text = m_textView->toPlainText();
    m_placeholder->setVisible(m_text.isEmpty());
    m_dirty = true;
    m_saveSoon.start();
}

// Does nothing without unsaved typing, so callers may use it freely. It must run before m_folder
// is changed.
void FolderNotesStrip::saveNow() {
    m_saveSoon.stop();
    if (!m_dirty || !m_folder) return;
    m_dirty = false;
    ++m_loads; // what was typed is newer than any read still under way
    const QUrl folder = *m_folder;
    // A note of nothing but white space is saved as an empty text.
    const QString text = hasText() ? m_text : QString();
    const qulonglong from = quintptr(this);
    NoteQueue::shared().async([folder, text, from] {
        FolderNotes::shared().save(text, folder);
        // The others read the note again once it is on disk.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [folder, from] {
                NotificationCenter::shared().post(
                    noteChanged, nullptr,
                    {{QStringLiteral("folder"), folder}, {QStringLiteral("from"), from}});
            },
            Qt::QueuedConnection);
    });
    if (onChange) onChange();
}

// Only stores the setting; a strip shows it at its next apply().
void FolderNotesStrip::setExpanded(bool value) {
    UserDefaults::standard().setValue(expandedKey, value);
}

// Takes the focus only for typing, and only in a visible window; a note that is merely shown
// leaves it where it was.
void FolderNotesStrip::focusEditor() {
    if (m_textView && m_editing && window() && window()->isVisible())
        m_textView->setFocus(Qt::OtherFocusReason);
}

// An absent strip opens ready for writing, an open one closes, and a folded note unfolds for
// reading.
void FolderNotesStrip::toggle() {
    if (!m_folder) {
        QApplication::beep();
        return;
    }
    if (!hasText() && !m_openedByHand) {
        m_openedByHand = true;
        m_editing = true;
        setExpanded(true);
    } else if (expanded() || m_editing) {
        saveNow();
        m_editing = false;
        // Decided on the text as it is now: a written note folds to its preview, while a strip
        // left empty disappears.
        if (hasText())
            setExpanded(false);
        else
            m_openedByHand = false;
    } else {
        setExpanded(true);
    }
    apply();
    focusEditor();
}

void FolderNotesStrip::beginEditing() {
    if (!m_folder) return;
    m_openedByHand = true;
    setExpanded(true);
    m_editing = true;
    apply();
    focusEditor();
}

void FolderNotesStrip::toggleEdit() {
    const bool wasEditing = m_editing;
    m_editing = !m_editing;
    if (wasEditing) saveNow();
    // Also set when editing ends, so "Done" leaves the rendered note open instead of folding it.
    setExpanded(true);
    apply();
    focusEditor();
}

void FolderNotesStrip::flip() {
    const bool value = !expanded();
    setExpanded(value);
    if (!value) {
        // Folding has to end editing too, because bodyShown() keeps the body open as long as
        // m_editing is set.
        m_editing = false;
        saveNow();
    }
    apply();
}

void FolderNotesStrip::closeStrip() {
    saveNow();
    m_openedByHand = false;
    m_editing = false;
    // A note with text stays as its folded preview line, since isShown() remains true for it; only
    // an empty strip vanishes.
    if (hasText()) setExpanded(false);
    apply();
}

} // namespace kestrove
