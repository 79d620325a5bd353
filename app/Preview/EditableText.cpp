/*
 * Shows a text file and lets it be edited in place and saved without blocking the interface.
 * beginEdit swaps the styled display for plain text, and endEdit is the way back, drawing
 * m_original again. A save packs the typed text and the file's last known time, size and mode into
 * a Write, which perform handles on a worker; the Outcome returns through the application's event
 * queue to finished. What counts as changed is decided by comparing the editor's text with
 * m_original, so m_original must match what was last read or written.
 */
#include "Preview/EditableText.h"

#include "Design/Modal.h"
#include "Design/Theme.h"
#include "Operations/OperationCenter.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/AtomicFile.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTextDocument>
#include <QTextEdit>
#include <QThreadPool>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace kestrove {

namespace {

// With a known time of 100.0, a file time of 100.4 still passes and 100.6 is a conflict.
constexpr double conflictSlack = 0.5; // seconds

QString quoted(const QString& name) {
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

// Asks a two-button question; true for the first button.
bool askFirst(const QString& message, const char* informative, const char* first, const char* second) {
    // A preset answer returns before a dialog is built, so nothing waits for a click.
    if (EditableText::answerForTesting) return *EditableText::answerForTesting;
    PaneAlert alert;
    alert.alertStyle = PaneAlert::Style::warning;
    alert.messageText = message;
    alert.informativeText = L(informative);
    alert.addButton(QString::fromUtf8(first));
    alert.addButton(QString::fromUtf8(second));
    return alert.runModal() == PaneAlert::firstButton;
}

// "Cancel" first: true when the user chose to overwrite.
bool confirmOverwrite(const QString& name) {
    // The first button is "Cancel", so the answer is turned round.
    return !askFirst(L("%1 changed since you started editing.", quoted(name)),
                     "Another app saved it. Saving now would overwrite that version.", "Cancel", "Overwrite");
}

void reportFailure(const QString& name, int error) {
    OperationCenter::shared().alert(L("%1 couldn't be saved.", quoted(name)),
                                    QString::fromLocal8Bit(std::strerror(error)));
}

// Runs perform on the pool chosen for the target's path, then queues `done` to the application
// object's thread, where it may touch widgets. The job is copied into the task and the receiver is
// qApp, so neither depends on the view that asked; `done` must check for itself whether that view
// still exists.
void runWrite(const EditableText::Write& write, std::function<void(EditableText::Outcome)> done) {
    WorkPools::forPath(write.target)->start([write, done = std::move(done)] {
        EditableText::Outcome outcome = EditableText::perform(write);
        QMetaObject::invokeMethod(
            qApp, [done, outcome] { done(outcome); }, Qt::QueuedConnection);
    });
}

// The save of a view that went away with unsaved typing: asked after it is
// gone, written on a worker.
void saveLeftBehind(EditableText::Write write, QString name) {
    if (!askFirst(L("Save your changes to %1?", quoted(name)),
                  "You edited it in the preview and haven't saved.", "Save", "Don't Save"))
        return;
    // With a preset answer the conflict check is skipped, as in saveEdit.
    write.force = EditableText::answerForTesting.has_value();
    runWrite(write, [write, name](EditableText::Outcome outcome) {
        if (outcome.status == EditableText::Outcome::Status::failed) {
            reportFailure(name, outcome.error);
        } else if (outcome.status == EditableText::Outcome::Status::conflict && confirmOverwrite(name)) {
            // A forced write skips the comparison and cannot report a conflict again, so only a
            // failure is handled below.
            EditableText::Write forced = write;
            forced.force = true;
            runWrite(forced, [name](EditableText::Outcome again) {
                if (again.status == EditableText::Outcome::Status::failed) reportFailure(name, again.error);
            });
        }
    });
}

} // namespace

// Builds the read-only display and the row of buttons under it. Everything a later save needs,
// such as target, mode, time, size and encoding, is copied from `loaded` here, so `loaded` need
// not outlive the call.
EditableText::EditableText(const QUrl& url, const TextPreview::Loaded& loaded,
                           const TextPreview::Prepared& prepared, int width, QWidget* parent)
    : QWidget(parent), m_url(url), m_name(FileUrl::lastComponent(url)), m_original(loaded.text),
      m_style(loaded.style), m_latin1(loaded.latin1), m_target(loaded.target), m_mode(loaded.mode),
      m_modified(loaded.modified), m_size(loaded.size) {
    setObjectName(QStringLiteral("EditableText"));
    m_textView = new QTextEdit(this);
    m_textView->setObjectName(QStringLiteral("EditableTextView"));
    m_textView->setReadOnly(true);
    // Pasted text arrives without its formatting, since only characters can be saved.
    m_textView->setAcceptRichText(false);
    m_textView->setUndoRedoEnabled(true);
    m_textView->setLineWrapMode(QTextEdit::WidgetWidth);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->document()->setDocumentMargin(6);
    m_textView->setStyleSheet(QStringLiteral("QTextEdit { background: %1; border-radius: 8px; }")
                                  .arg(Theme::canvas().name(QColor::HexArgb)));
    if (width > 0) m_textView->setFixedSize(width, 240);
    TextPreview::attributed(prepared, m_textView->document());
    // The signal also fires when beginEdit and endEdit refill the document; m_editing is false at
    // those moments, so only changes during editing reach the status line.
    connect(m_textView, &QTextEdit::textChanged, this, [this] {
        if (m_editing) updateStatus();
    });

    m_edit = new QPushButton(L("Edit"), this);
    m_edit->setObjectName(QStringLiteral("EditableTextEdit"));
    m_save = new QPushButton(L("Save"), this);
    m_save->setObjectName(QStringLiteral("EditableTextSave"));
    m_cancel = new QPushButton(L("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("EditableTextCancel"));
    const QKeySequence saveKeys(QKeySequence::Save);
    m_save->setToolTip(L("Save (%1)", saveKeys.toString(QKeySequence::NativeText)));
    m_cancel->setToolTip(L("Stop editing"));
    m_edit->setToolTip(DisplayName::tip(L("Edit %1 here", quoted(DisplayName::visible(m_name)))));
    for (QPushButton* button : {m_edit, m_save, m_cancel}) {
        button->setFont(Theme::systemFont(11));
        button->setAutoDefault(false);
    }
    connect(m_edit, &QPushButton::clicked, this, &EditableText::beginEdit);
    connect(m_save, &QPushButton::clicked, this, &EditableText::saveEdit);
    connect(m_cancel, &QPushButton::clicked, this, &EditableText::cancelEdit);
    auto* shortcut = new QShortcut(saveKeys, this);
    // The shortcut works only while the focus is in this view or its children, so it does not act
    // for other parts of the window.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        // The shortcut exists outside editing too, when Save is hidden.
        if (m_save->isVisible()) saveEdit();
    });
    m_save->hide();
    m_cancel->hide();
    // Only a whole, writable text is offered for editing.
    m_canEdit = loaded.writable && loaded.status == TextPreview::Loaded::Status::ok &&
                m_original.toUtf8().size() <= editLimit;
    // The limit counts UTF-8 bytes, not characters: 300,000 times "é" makes 600,000 bytes, over
    // the 524,288 allowed.
    m_edit->setVisible(m_canEdit);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("EditableTextStatus"));
    m_status->setFont(Theme::systemFont(11, QFont::Medium));
    m_status->setTextFormat(Qt::PlainText);
    // The label's text does not count towards the width, so a long message cannot widen the view.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(m_status, 1);
    row->addWidget(m_edit);
    row->addWidget(m_cancel);
    row->addWidget(m_save);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    // A fixed-size box keeps to the right edge; otherwise the box takes all the height the button
    // row leaves.
    if (width > 0)
        stack->addWidget(m_textView, 0, Qt::AlignRight);
    else
        stack->addWidget(m_textView, 1);
    stack->addLayout(row);
}

EditableText::~EditableText() {
    // The last chance to keep unsaved typing: asked once this view is gone.
    if (!m_editing || !hasChanges() || !qApp) return;
    // The text must be taken now: the child widgets still exist in this destructor body but are
    // deleted right after it, by the base class. The question itself is queued, so no dialog runs
    // inside the destructor.
    Write write = request(false);
    QString name = m_name;
    QMetaObject::invokeMethod(
        qApp, [write, name] { saveLeftBehind(write, name); }, Qt::QueuedConnection);
}

// Reads the raw text because toPlainText would turn non-breaking spaces into ordinary ones, which
// would look like an edit and be saved. The raw form parts paragraphs with U+2029, replaced here
// by line feeds.
QString EditableText::typedText() const {
    QString text = m_textView->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// The text in the form the file holds, comparable with m_original: with m_crlf set, two lines a
// and b give "a\r\nb", else "a\nb".
QString EditableText::editedText() const {
    QString text = typedText();
    // A file with Windows line ends keeps them.
    if (m_crlf) text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

// Compares whole texts rather than keeping a flag, so undoing or retyping back to the original
// counts as unchanged.
bool EditableText::hasChanges() const {
    return m_editing && editedText() != m_original;
}

// True only when carriage returns and line feeds come in pairs throughout: "a\r\nb\r\n" passes,
// "a\r\nb\n" fails at its last line feed. A text without line breaks gives false.
bool EditableText::usesCRLF(const QString& text) {
    if (!text.contains(QLatin1String("\r\n"))) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\n') && (i == 0 || text[i - 1] != QLatin1Char('\r'))) return false;
        if (text[i] == QLatin1Char('\r') && (i + 1 >= text.size() || text[i + 1] != QLatin1Char('\n')))
            return false;
    }
    return true;
}

QString EditableText::statusText() const {
    return m_status->text();
}

// Looks at UTF-16 units: "é" (0xE9) fits, "€" (0x20AC) does not, and both halves of a surrogate
// pair lie above 0xFF.
bool EditableText::fitsLatin1(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0xFF) return false;
    return true;
}

QByteArray EditableText::encode(const QString& text, bool latin1) {
    // The check comes first because toLatin1 would lose characters it cannot represent.
    if (latin1 && fitsLatin1(text)) return text.toLatin1();
    return text.toUtf8();
}

void EditableText::showStatus(const QString& text, const QColor& colour) {
    m_status->setText(text);
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)));
}

// Outside editing the text is left alone, so a message set by endEdit, such as "Saved", stays.
// Save is disabled while a write is running, which prevents a second one.
void EditableText::updateStatus() {
    if (m_editing) {
        if (hasChanges())
            showStatus(L("\u25CF Edited \u2014 not saved"), QColor(255, 149, 0));
        else
            showStatus(L("Editing"), Theme::secondaryText());
    }
    m_save->setEnabled(m_editing && !m_saving);
}

void EditableText::beginEdit() {
    if (m_editing || !m_canEdit) return;
    QTextDocument* document = m_textView->document();
    // The highlighters are children of the document and would go on colouring the plain text while
    // it is edited.
    for (auto* old :
         document->findChildren<TextPreview::SpanHighlighter*>(QString(), Qt::FindDirectChildrenOnly))
        delete old;
    document->clear();
    document->setDefaultFont(TextPreview::monospacedFont(11.5));
    m_textView->setCurrentCharFormat(QTextCharFormat());
    // Set before typedText or editedText is used for a comparison, since editedText depends on it.
    m_crlf = usesCRLF(m_original);
    QString source = m_original;
    // The editor works with line feeds alone; editedText puts the carriage returns back.
    if (m_crlf) source.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    m_textView->setPlainText(source);
    // The editor keeps no lone carriage returns or mixed line ends: such a
    // text is not edited here rather than saved changed where nobody typed.
    if (typedText() != source) {
        // Nothing sets this to true again, so Edit stays hidden for the life of this view; endEdit
        // restores the styled display.
        m_canEdit = false;
        endEdit(L("This file can't be edited here: the editor would change its line ends."));
        return;
    }
    m_textView->setReadOnly(false);
    document->clearUndoRedoStacks();
    // Set after the document is filled, so that loading the text is not taken for typing.
    m_editing = true;
    if (window()) m_textView->setFocus();
    m_edit->hide();
    m_save->show();
    m_cancel->show();
    updateStatus();
}

void EditableText::saveEdit() {
    if (!m_editing || m_saving) return;
    // Nothing typed means nothing to write: editing ends, the file keeps its time, and `saved` is
    // not emitted.
    if (!hasChanges()) {
        endEdit(QString());
        return;
    }
    write(answerForTesting.has_value());
}

// Takes a snapshot on the calling thread, so the worker reads no widget or member. Time and size
// are those of the last load or save, which perform compares with the file.
EditableText::Write EditableText::request(bool force) const {
    Write write;
    write.target = m_target;
    write.bytes = encode(editedText(), m_latin1);
    write.mode = m_mode;
    write.modified = m_modified;
    write.size = m_size;
    write.force = force;
    return write;
}

void EditableText::write(bool force) {
    const Write job = request(force);
    // Goes along with the job so that finished makes exactly the written text the new original,
    // whatever the editor holds by then.
    const QString text = editedText();
    m_saving = true;
    updateStatus();
    // The view may be destroyed while the worker writes; the write still completes, and its result
    // is then ignored.
    QPointer<EditableText> self(this);
    runWrite(job, [self, text, size = int64_t(job.bytes.size())](Outcome outcome) {
        if (self) self->finished(outcome, text, size);
    });
}

void EditableText::finished(const Outcome& outcome, const QString& text, int64_t size) {
    // Cleared first, so that updateStatus can enable Save again after a conflict or a failure.
    m_saving = false;
    switch (outcome.status) {
    case Outcome::Status::conflict:
        updateStatus();
        // "Cancel" keeps the edited text in place, unsaved.
        if (confirmOverwrite(m_name)) {
            // Builds a new request from the editor's current text. `saved` is emitted when that
            // second write ends, not here.
            write(true);
            return;
        }
        Q_EMIT saved(false);
        return;
    case Outcome::Status::failed:
        updateStatus();
        reportFailure(m_name, outcome.error);
        Q_EMIT saved(false);
        return;
    case Outcome::Status::saved:
        break;
    }
    // Must come before endEdit, which draws m_original and would otherwise bring back the old
    // text.
    m_original = text;
    // A text saved as UTF-8 stays UTF-8 from then on.
    m_latin1 = m_latin1 && fitsLatin1(text);
    // These become the baseline for the next save, so this view's own write is not taken for
    // another program's. Without a time, only the size is compared.
    m_modified = outcome.modified;
    m_size = size;
    endEdit(L("Saved"));
    Q_EMIT saved(true);
}

void EditableText::cancelEdit() {
    // With nothing changed, editing ends without a question.
    if (m_editing && hasChanges() &&
        askFirst(L("Throw away your changes to %1?", quoted(m_name)),
                 "They haven't been saved.", "Keep Editing", "Throw Away"))
        return;
    endEdit(QString());
}

void EditableText::endEdit(const QString& status) {
    // Cleared before the document is refilled, or the refill would update the status as if the
    // user had typed.
    m_editing = false;
    m_textView->setReadOnly(true);
    // Redraws from m_original, so typing that was not saved is dropped here; callers ask first or
    // store the new text.
    TextPreview::attributed(m_original, m_style, m_textView->document());
    m_textView->document()->clearUndoRedoStacks();
    m_edit->setVisible(m_canEdit);
    m_save->hide();
    m_cancel->hide();
    showStatus(status, Theme::secondaryText());
    updateStatus();
}

// Uses nothing but its argument, so it can run on a worker. An Outcome starts as failed, and only
// the end of this function marks it saved.
EditableText::Outcome EditableText::perform(const Write& write) {
    Outcome outcome;
    // No status, whether forced or because the read gave none, means no comparison: a file that
    // has since been removed is written again.
    std::optional<FileStatus> status = write.force ? std::nullopt : FileStatus::read(write.target, true);
    if (status) {
        const double now = status->modified.unixSeconds();
        const bool later = write.modified && now > *write.modified + conflictSlack;
        // A negative size means unknown and is not compared. A resized file is a conflict even
        // when its time is within the slack or older.
        const bool resized = write.size >= 0 && status->size != write.size;
        if (later || resized) {
            outcome.status = Outcome::Status::conflict;
            return outcome;
        }
    }
    if (!AtomicFile::write(write.target, write.bytes, int(write.mode))) {
        // errno must be read before another call can change it; EIO stands in for zero, which
        // would be reported as success.
        outcome.error = errno ? errno : EIO;
        return outcome;
    }
    // Reads the time the write has just given the file, for the next conflict check.
    if ((status = FileStatus::read(write.target, true))) outcome.modified = status->modified.unixSeconds();
    outcome.status = Outcome::Status::saved;
    return outcome;
}

} // namespace kestrove
