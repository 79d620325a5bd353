/*
 * Turns two file URLs into a page that shows how they differ. A worker runs load() on each file,
 * and the kinds that come back choose the route in compare(): a line diff, pictures left as they
 * are, or digests. The finished Result is queued to the main thread, where landed() keeps it and
 * showResult() fills one page of a stacked widget. Switching a view mode calls showResult() again
 * on the kept Result, so the files are read once per reload(). A generation number and a shared
 * cancel flag keep an outdated run from reaching the page.
 */
#include "Tools/Compare/CompareWindow.h"

#include "Design/PageParts.h"
#include "Design/Theme.h"
#include "FileOps/Sync/Hashing.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/RegularFile.h"
#include "platform/WorkPools.h"

#include <QBoxLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableView>
#include <QThreadPool>
#include <QToolButton>
#include <algorithm>
#include <cstring>

namespace kestrove {

namespace {

using Op = LineDiff::Op;

QString quoted(const QString& name) {
    return QStringLiteral("“") + name + QStringLiteral("”");
}

// The page's title: the left file's name, " ↔ ", the right file's name.
QString pairTitle(const QUrl& a, const QUrl& b) {
    return DisplayName::visible(FileUrl::lastComponent(a)) + QStringLiteral(" ↔ ") +
           DisplayName::visible(FileUrl::lastComponent(b));
}

// Any op but added gets the red tone, so callers have to sort out unchanged lines first, as
// CompareLines::data() does.
QColor tint(Op op) {
    const QColor base = PageNotice::color(op == Op::added ? PageNotice::Tone::good : PageNotice::Tone::bad);
    return Theme::withAlpha(base, 0.16);
}

} // namespace

// --- Reading ---

CompareWindow::Loaded CompareWindow::load(const QUrl& file) {
    // A fresh Loaded starts out as unreadable, so the failing branches below only fill in the
    // error text and return.
    Loaded loaded;
    loaded.name = DisplayName::visible(FileUrl::lastComponent(file));
    // Whether the bytes are a picture is not known yet, so the larger limit applies here; the
    // tighter one for text is checked further down.
    const AtomicFile::ReadResult read = AtomicFile::readRegular(FileUrl::path(file), pictureLimit);
    switch (read.status) {
    case AtomicFile::ReadStatus::ok:
        break;
    case AtomicFile::ReadStatus::tooLarge:
        loaded.kind = Loaded::Kind::tooLarge;
        return loaded;
    case AtomicFile::ReadStatus::notRegular:
        loaded.error = L("It is not a plain file.");
        return loaded;
    case AtomicFile::ReadStatus::missing:
        loaded.error = QString::fromLocal8Bit(std::strerror(ENOENT));
        return loaded;
    case AtomicFile::ReadStatus::failed:
        loaded.error = QString::fromLocal8Bit(std::strerror(read.error));
        return loaded;
    }
    // The reader sees only bytes, no file name, so the content alone decides whether this is a
    // picture. The buffer is declared before the reader because the reader keeps a pointer to it
    // and must go first.
    QBuffer buffer;
    buffer.setData(read.data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (reader.canRead()) {
        loaded.pixelSize = reader.size();
        QSize shown = loaded.pixelSize;
        // Only larger pictures are scaled, and while decoding: 4000 × 3000 becomes 1200 × 900,
        // while 300 × 200 stays as it is. pixelSize keeps the full size for the caption.
        if (shown.isValid() && (shown.width() > previewSide || shown.height() > previewSide)) {
            shown.scale(previewSide, previewSide, Qt::KeepAspectRatio);
            reader.setScaledSize(shown);
        }
        QImage image = reader.read();
        // A file that starts like a picture but can't be decoded falls through and is judged as
        // text or binary instead.
        if (!image.isNull()) {
            // Some formats can't tell their size before decoding; the decoded image then supplies
            // it.
            if (!loaded.pixelSize.isValid()) loaded.pixelSize = image.size();
            loaded.kind = Loaded::Kind::picture;
            loaded.image = std::move(image);
            return loaded;
        }
    }
    // Checked only after the picture attempt, so a 5 MB photo is still shown while a 5 MB log ends
    // up as tooLarge and is compared by digest.
    if (read.data.size() > textLimit) {
        loaded.kind = Loaded::Kind::tooLarge;
    } else if (LineDiff::isBinary(read.data)) {
        loaded.kind = Loaded::Kind::binary;
    } else {
        loaded.kind = Loaded::Kind::text;
        // Bytes that are not valid UTF-8 become replacement characters here, so the diff works on
        // the decoded text and not on the raw bytes.
        loaded.lines = LineDiff::splitLines(QString::fromUtf8(read.data));
    }
    return loaded;
}

// Opens the file anew instead of hashing what load() read, since a file over the limit has no
// complete data in memory. A null `cancelled` means the hashing can't be stopped.
std::optional<QString> CompareWindow::digest(const QUrl& file, const std::atomic<bool>* cancelled) {
    RegularFile opened = RegularFile::open(FileUrl::path(file));
    if (!opened.isOpen()) return std::nullopt;
    // release() hands the descriptor over, so `descriptor` and no longer `opened` holds it while
    // the hash is computed.
    const FileDescriptor descriptor(opened.release());
    return Hashing::sha256OfDescriptor(descriptor.fd(), [cancelled] { return cancelled && cancelled->load(); });
}

// Runs on the worker and touches no widget. The flag is looked at after each slow read, so a
// closed page costs at most the step in progress; the diff itself is not interrupted, and a late
// result is dropped by the generation check in reload().
std::optional<CompareWindow::Result> CompareWindow::compare(const QUrl& a, const QUrl& b,
                                                            const std::atomic<bool>* cancelled) {
    const auto stopped = [cancelled] { return cancelled && cancelled->load(); };
    Result result{load(a), {}, {}, false};
    if (stopped()) return std::nullopt;
    result.b = load(b);
    if (stopped()) return std::nullopt;
    using Kind = Loaded::Kind;
    if (result.a.kind == Kind::text && result.b.kind == Kind::text) {
        // Two texts never get a digest, so `identical` stays false for them even when every line
        // matches; showResult() reads it only for the remaining pairs.
        result.edits = LineDiff::diff(result.a.lines, result.b.lines);
    } else if (result.a.kind != Kind::picture || result.b.kind != Kind::picture) {
        // An unreadable file has no digest, so it never passes for identical.
        const std::optional<QString> left = digest(a, cancelled);
        // Once the left digest is missing the answer can't be "identical", so the right file is
        // not hashed for nothing.
        const std::optional<QString> right = left ? digest(b, cancelled) : std::nullopt;
        // This has to come before the verdict: a cancelled digest is also empty and would
        // otherwise be reported as a difference.
        if (stopped()) return std::nullopt;
        result.identical = left && right && *left == *right;
    }
    return result;
}

// Texts and pictures give an empty string, which showResult() skips. tooLarge covers both limits
// in load(), and the wording holds for either, as a file over the picture limit is over 4 MB too.
QString CompareWindow::problem(const Loaded& file) {
    switch (file.kind) {
    case Loaded::Kind::text:
    case Loaded::Kind::picture:
        return {};
    case Loaded::Kind::tooLarge:
        return L("%1 is too large to compare line by line (over 4 MB).", quoted(file.name));
    case Loaded::Kind::binary:
        return L("%1 is not a text file.", quoted(file.name));
    case Loaded::Kind::unreadable:
        return L("%1 can't be read: %2", quoted(file.name), file.error);
    }
    return {};
}

// --- The line table ---

CompareLines::CompareLines(QObject* parent) : QAbstractTableModel(parent) {}

// Takes the whole comparison at once, inside a model reset, because a new mode changes the number
// of columns as well as the rows. Pairs are worked out from the edits only for the side-by-side
// mode and are empty in the unified one, so showResult() calls this again on each change of mode.
void CompareLines::set(const QStringList& a, const QStringList& b, const QList<LineDiff::Edit>& edits,
                       CompareWindow::Mode mode) {
    beginResetModel();
    m_a = a;
    m_b = b;
    m_edits = edits;
    m_mode = mode;
    m_pairs = mode == CompareWindow::Mode::sideBySide ? LineDiff::sideBySide(edits) : QList<LineDiff::Pair>();
    endResetModel();
}

// Rows come from the pairs or from the edits, depending on the mode. This is a flat table, so a
// valid parent has no rows or columns.
int CompareLines::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return int(m_mode == CompareWindow::Mode::sideBySide ? m_pairs.size() : m_edits.size());
}

int CompareLines::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : (m_mode == CompareWindow::Mode::sideBySide ? 4 : 3);
}

// First brings both modes to the same three values, two line indices and an op, then answers each
// role from them. The indices count from 0 into m_a and m_b, and a negative one means that side
// has no line in this row.
QVariant CompareLines::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int column = index.column();
    int oldIndex = -1, newIndex = -1;
    Op op = Op::same;
    if (m_mode == CompareWindow::Mode::sideBySide) {
        const LineDiff::Pair& pair = m_pairs[index.row()];
        oldIndex = pair.oldIndex;
        newIndex = pair.newIndex;
        op = pair.op;
    } else {
        const LineDiff::Edit& edit = m_edits[index.row()];
        oldIndex = edit.oldIndex;
        newIndex = edit.newIndex;
        op = edit.op;
    }
    if (role == opRole) return int(op);
    // Number columns are 0 and 2 side by side, 0 and 1 when unified. The left file owns columns 0
    // and 1 side by side, but only column 0 when unified.
    const bool numberColumn =
        m_mode == CompareWindow::Mode::sideBySide ? (column == 0 || column == 2) : column < 2;
    const bool oldSide = m_mode == CompareWindow::Mode::sideBySide ? column < 2 : column == 0;
    if (role == Qt::DisplayRole) {
        if (m_mode == CompareWindow::Mode::unified && column == 2) {
            const QChar mark = op == Op::removed ? u'-' : op == Op::added ? u'+' : u' ';
            // An added line exists only on the right, so its text comes from m_b; removed and
            // unchanged lines are taken from m_a. Choosing the other list would use an index of
            // -1.
            return mark + QLatin1Char(' ') + (op == Op::added ? m_b[newIndex] : m_a[oldIndex]);
        }
        const int line = numberColumn ? (oldSide ? oldIndex : newIndex) : -1;
        // Lines are shown counting from 1. An added line with newIndex 4 in unified mode gives an
        // empty cell, then "5", then "+ " and its text.
        if (numberColumn) return line < 0 ? QVariant() : QVariant(QString::number(line + 1));
        const int at = oldSide ? oldIndex : newIndex;
        // The half of a pair that has no counterpart stays blank.
        if (at < 0) return {};
        return oldSide ? m_a[at] : m_b[at];
    }
    if (role == Qt::BackgroundRole) {
        if (op == Op::same) return {};
        // A unified row is one line with one op, so the whole row takes its colour. In a pair the
        // op only tells changed from unchanged, and the indices decide which halves are tinted.
        if (m_mode == CompareWindow::Mode::unified) return tint(op);
        // A changed pair: the old half red, the new half green; an empty half untinted.
        if (oldSide && oldIndex >= 0) return tint(Op::removed);
        if (!oldSide && newIndex >= 0) return tint(Op::added);
        return {};
    }
    if (role == Qt::ForegroundRole && numberColumn) return Theme::tertiaryText();
    if (role == Qt::TextAlignmentRole)
        return int((numberColumn ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (role == Qt::FontRole) return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return {};
}

// --- The page ---

CompareWindow* CompareWindow::show(const QUrl& a, const QUrl& b, FolderViewController* pane) {
    // Stays null if the host never runs the factory below, and turns null again if the page is
    // destroyed; in both cases reload() is skipped and the caller gets null.
    QPointer<CompareWindow> made;
    // Any page already open under this identifier goes first, so the new pair gets a page of its
    // own.
    ToolWindow::close(toolIdentifier);
    // `made` is captured by reference, so the factory may only run before this method returns. The
    // URLs are copied.
    ToolWindow::show(toolIdentifier, pairTitle(a, b), QSize(1000, 640), pane, [&made, a, b] {
        made = new CompareWindow(a, b);
        return made.data();
    });
    if (made) made->reload();
    return made;
}

// Builds every page of the stack up front and starts no reading; until reload() is called the page
// has no result.
CompareWindow::CompareWindow(const QUrl& a, const QUrl& b, QWidget* parent)
    : QWidget(parent), m_a(a), m_b(b) {
    setObjectName(QStringLiteral("CompareWindow"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 4, 0, 0);
    stack->setSpacing(10);
    auto* header = new ToolHeader(QString(), QString(), this);
    // File names are shown as they are, never looked up as texts.
    header->titleLabel()->setText(pairTitle(a, b));
    header->subtitleLabel()->hide();
    header->setContentsMargins(20, 0, 20, 0);
    stack->addWidget(header);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(20, 0, 20, 0);
    bar->setSpacing(6);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("CompareSummary"));
    useSecondaryText(m_summary);
    bar->addWidget(m_summary, 1);
    // A click on a checkable button toggles it, so clicking the one already checked would uncheck
    // it. setMode() sets both buttons afterwards, which keeps exactly one checked.
    const auto modeButton = [this](const QString& title, const char* name, Mode mode) {
        auto* button = new QToolButton(this);
        button->setText(title);
        button->setObjectName(QString::fromLatin1(name));
        button->setCheckable(true);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, [this, mode] { setMode(mode); });
        return button;
    };
    m_sideBySide = modeButton(L("Side by Side"), "SideBySide", Mode::sideBySide);
    m_unified = modeButton(L("Unified"), "Unified", Mode::unified);
    bar->addWidget(m_sideBySide);
    bar->addWidget(m_unified);
    const auto pictureButton = [this](const QString& title, const char* name, PictureMode mode) {
        auto* button = new QToolButton(this);
        button->setText(title);
        button->setObjectName(QString::fromLatin1(name));
        button->setCheckable(true);
        button->setAutoRaise(true);
        // Picture buttons stay hidden until showResult() finds two pictures.
        button->hide();
        connect(button, &QToolButton::clicked, this, [this, mode] { setPictureMode(mode); });
        return button;
    };
    m_picturesApart = pictureButton(L("Side by side"), "PicturesSideBySide", PictureMode::sideBySide);
    m_picturesOver = pictureButton(L("Overlay"), "PicturesOverlay", PictureMode::overlay);
    bar->addWidget(m_picturesApart);
    bar->addWidget(m_picturesOver);
    stack->addLayout(bar);

    m_stack = new QStackedWidget(this);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("CompareMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    useSecondaryText(m_message);
    m_message->setFont(Theme::systemFont(15));
    m_stack->addWidget(m_message);

    m_lines = new CompareLines(this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("CompareLines"));
    m_table->setModel(m_lines);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->hide();
    // Every row has the same fixed height, taken from the font that data() returns, so the view
    // need not measure the rows of a long text. This relies on word wrap being off.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(
        QFontMetrics(QFontDatabase::systemFont(QFontDatabase::FixedFont)).height() + 2);
    m_stack->addWidget(m_table);

    auto* pictures = new QWidget(this);
    pictures->setObjectName(QStringLiteral("ComparePictures"));
    auto* pictureRow = new QHBoxLayout(pictures);
    pictureRow->setContentsMargins(20, 0, 20, 12);
    pictureRow->setSpacing(16);
    // The pairs hold the addresses of the members, so the loop fills in m_pictureA, m_captionA and
    // their counterparts. The labels' Ignored size policy lets them shrink below their pixmap;
    // otherwise a picture would force a minimum size on the window.
    for (auto [picture, caption] :
         {std::pair{&m_pictureA, &m_captionA}, std::pair{&m_pictureB, &m_captionB}}) {
        auto* column = new QVBoxLayout;
        *picture = new QLabel(pictures);
        (*picture)->setAlignment(Qt::AlignCenter);
        (*picture)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        *caption = new QLabel(pictures);
        (*caption)->setAlignment(Qt::AlignCenter);
        useSecondaryText(*caption);
        column->addWidget(*picture, 1);
        column->addWidget(*caption);
        pictureRow->addLayout(column, 1);
    }
    m_captionA->setObjectName(QStringLiteral("CaptionA"));
    m_captionB->setObjectName(QStringLiteral("CaptionB"));
    m_stack->addWidget(pictures);
    m_overlay = new PictureOverlay(this);
    m_stack->addWidget(m_overlay);
    stack->addWidget(m_stack, 1);
    // These come last because they check buttons created above. With no result yet they only set
    // the state and do not reach showResult().
    setMode(Mode::sideBySide);
    setPictureMode(PictureMode::sideBySide);
}

// The worker shares ownership of the flag, so it can still read it after the page is gone.
CompareWindow::~CompareWindow() {
    if (m_cancel) m_cancel->store(true);
}

// Each start gets its own number and its own flag. The old flag is set before it is replaced,
// since a single reused flag would have to be cleared for the new run and could let the old one
// carry on.
void CompareWindow::reload() {
    m_loading = true;
    const quint64 generation = ++m_generation;
    if (m_cancel) m_cancel->store(true);
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    m_summary->setText(L("Comparing…"));
    m_message->setText(L("Comparing…"));
    m_stack->setCurrentWidget(m_message);
    QPointer<CompareWindow> weak(this);
    // The URLs and the flag are copied into the task, so the worker never reads the window's
    // members. `weak` is only passed along there and is looked into on the main thread.
    WorkPools::forUrl(m_a)->start([weak, generation, a = m_a, b = m_b, cancel = m_cancel] {
        std::optional<Result> compared = compare(a, b, cancel.get());
        if (!compared) return;
        auto result = std::make_shared<Result>(std::move(*compared));
        // Posted to the application object and not to the page, which may be destroyed while the
        // worker runs. The queued call runs on the main thread, where the page can't vanish
        // between the test of `weak` and its use. The generation catches a run that finished
        // before its flag was set: after two reloads, result 1 meets generation 2 and is dropped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, generation, result] {
                if (weak && weak->m_generation == generation) weak->landed(result);
            },
            Qt::QueuedConnection);
    });
}

void CompareWindow::landed(const std::shared_ptr<Result>& result) {
    m_loading = false;
    // Kept for as long as the page shows it, so that a change of mode can draw it again without
    // another read.
    m_result = result;
    showResult();
}

void CompareWindow::setMode(Mode mode) {
    m_mode = mode;
    m_sideBySide->setChecked(mode == Mode::sideBySide);
    m_unified->setChecked(mode == Mode::unified);
    // Before the first result there is nothing to redraw; the mode is remembered and used once one
    // lands.
    if (m_result) showResult();
}

void CompareWindow::setPictureMode(PictureMode mode) {
    m_pictureMode = mode;
    m_picturesApart->setChecked(mode == PictureMode::sideBySide);
    m_picturesOver->setChecked(mode == PictureMode::overlay);
    if (m_result) showResult();
}

QString CompareWindow::summaryText() const {
    return m_summary->text();
}

QAbstractTableModel* CompareWindow::lines() const {
    // The page in front decides: while a comparison runs the message page is shown, so this gives
    // null even if the table still holds earlier rows.
    return m_stack->currentWidget() == m_table ? m_lines : nullptr;
}

QWidget* CompareWindow::content() const {
    return m_stack->currentWidget();
}

// Needs m_result to be set; its callers see to that. Each branch sets the summary, fills its page
// and only then brings it to the front.
void CompareWindow::showResult() {
    const Result& r = *m_result;
    using Kind = Loaded::Kind;
    const bool texts = r.a.kind == Kind::text && r.b.kind == Kind::text;
    const bool pictures = !texts && r.a.kind == Kind::picture && r.b.kind == Kind::picture;
    m_sideBySide->setVisible(texts);
    m_unified->setVisible(texts);
    m_picturesApart->setVisible(pictures);
    m_picturesOver->setVisible(pictures);
    if (texts) {
        // Counted from the edits and not from the table rows, so the figures are the same in both
        // modes; a pair with a line on each side would be one row but counts once left and once
        // right.
        qsizetype removed = 0, added = 0;
        for (const LineDiff::Edit& edit : r.edits) {
            if (edit.op == Op::removed) ++removed;
            if (edit.op == Op::added) ++added;
        }
        m_summary->setText(LN("%n line only on the left", "%n lines only on the left", removed) +
                           QStringLiteral(" \u00B7 ") +
                           LN("%n line only on the right", "%n lines only on the right", added));
        // The model is filled before the columns are sized, because the header has four sections
        // in one mode and three in the other, and a resize mode can only be set on a section that
        // exists.
        m_lines->set(r.a.lines, r.b.lines, r.edits, m_mode);
        QHeaderView* columns = m_table->horizontalHeader();
        for (int c = 0; c < m_lines->columnCount(); ++c) {
            const bool number = m_mode == Mode::sideBySide ? (c == 0 || c == 2) : c < 2;
            // Number columns are as wide as their digits; the text columns share the rest, two
            // side by side or a single one when unified.
            columns->setSectionResizeMode(c, number ? QHeaderView::ResizeToContents : QHeaderView::Stretch);
        }
        m_stack->setCurrentWidget(m_table);
        return;
    }
    if (pictures) {
        // Only the full pixel sizes are compared; nothing is said about whether the pictures look
        // alike.
        const bool sameSize = r.a.pixelSize == r.b.pixelSize;
        m_summary->setText(sameSize ? L("Both pictures have the same size.")
                                    : L("The pictures differ in size."));
        if (m_pictureMode == PictureMode::overlay) {
            m_overlay->setPictures(r.a.image, r.b.image);
            m_stack->setCurrentWidget(m_overlay);
            return;
        }
        // Both previews are fitted into a 420 × 420 box, smaller ones enlarged as well: 1200 × 900
        // becomes 420 × 315. The caption still gives the size of the original.
        for (auto [loaded, picture, caption] :
             {std::tuple{&r.a, m_pictureA, m_captionA}, std::tuple{&r.b, m_pictureB, m_captionB}}) {
            picture->setPixmap(QPixmap::fromImage(loaded->image)
                                   .scaled(420, 420, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            caption->setText(L("%1 — %2 × %3 pixels", loaded->name,
                               QString::number(loaded->pixelSize.width()),
                               QString::number(loaded->pixelSize.height())));
        }
        // The labels' parent is the widget that was added to the stack as the pictures page.
        m_stack->setCurrentWidget(m_pictureA->parentWidget());
        return;
    }
    // A mixed pair, such as a text and a picture, has no problem text, so the summary may be empty
    // while the message below still gives the verdict.
    QStringList problems;
    for (const Loaded* loaded : {&r.a, &r.b})
        if (const QString text = problem(*loaded); !text.isEmpty()) problems.append(text);
    // Why they were not compared line by line; the verdict comes from their digests.
    m_summary->setText(problems.join(QLatin1Char(' ')));
    m_message->setText(
        r.identical ? L("These files are identical, byte for byte.")
                    : L("These files differ. Kestrove can show differences for text files and pictures."));
    m_stack->setCurrentWidget(m_message);
}

// --- Pictures laid over each other ---

PictureOverlay::PictureOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CompareOverlay"));
}

void PictureOverlay::setPictures(const QImage& a, const QImage& b) {
    m_a = a;
    m_b = b;
    update();
}

// Fits the first picture into the widget less a margin of 10 on each side. In a 620 × 420 widget
// the area is 600 × 400, so a 1200 × 600 picture gets min(0.5, 0.67) = 0.5 and is drawn at 600 ×
// 300, centred. The null check also keeps a width or height of 0 out of the divisions.
QRectF PictureOverlay::pictureRect() const {
    if (m_a.isNull() || m_b.isNull()) return {};
    const QRectF area = QRectF(rect()).adjusted(10, 10, -10, -10);
    if (area.isEmpty()) return {};
    const double scale = std::min(area.width() / m_a.width(), area.height() / m_a.height());
    QRectF fitted(0, 0, m_a.width() * scale, m_a.height() * scale);
    fitted.moveCenter(area.center());
    return fitted;
}

void PictureOverlay::paintEvent(QPaintEvent*) {
    const QRectF r = pictureRect();
    if (r.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The second picture is painted in full and the first one over it, clipped to the part left of
    // the split. The clip must be undone before the line is drawn, or its right half would be cut
    // off.
    painter.drawImage(r, m_b);
    painter.save();
    painter.setClipRect(QRectF(r.left(), r.top(), r.width() * m_split, r.height()));
    painter.drawImage(r, m_a);
    painter.restore();
    // Two pixels wide and centred on the split: with the rectangle starting at 10, 600 wide and
    // split at 0.5, it covers 309 to 311.
    painter.fillRect(QRectF(r.left() + r.width() * m_split - 1, r.top(), 2, r.height()), Theme::accent());
}

void PictureOverlay::mouseMoveEvent(QMouseEvent* event) {
    // Move events come only while a button is held: a click alone leaves the line.
    if (!(event->buttons() & Qt::LeftButton) || width() <= 0) return;
    // While a button is held, moves keep coming from outside the widget, so the position can be
    // negative or past the width. In a widget 800 wide, 200 gives 0.25, and -30 gives 0.
    m_split = std::clamp(event->position().x() / width(), 0.0, 1.0);
    update();
}

} // namespace kestrove
