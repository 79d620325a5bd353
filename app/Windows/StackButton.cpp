/*
 * Draws the floating button that shows how many items the file stack holds, and the popup list it
 * opens. FileStackCenter owns the stack; the button host and the list keep no copy of it and read
 * it again on its stackChanged signal, the host in follow and the list in rebuild. The list learns
 * its destination through a target function, asked again at each rebuild and each paste, so it
 * follows the window's current pane. Buttons in the list change the stack through the centre and
 * then call the done function, with which the host closes the popup. Install puts the host into a
 * window, and an event filter on its container keeps it in the corner.
 */
#include "Windows/StackButton.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/FittingLabel.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/ScriptedRun.h"
#include "Windows/FileStackUI.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QEvent>
#include <QFileIconProvider>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

namespace {

QString shownName(const QUrl& url) {
    return FileName::displayText(FileUrl::lastComponent(url));
}

QFont sized(QFont font, int points, QFont::Weight weight = QFont::Normal) {
    font.setPointSize(points);
    font.setWeight(weight);
    return font;
}

// Fixed width of the popup. Rebuild also works out the room for the footer's note from it and from
// footerMargin, so the layout and that sum have to use the same two constants.
constexpr int listWidth = 340;
constexpr int footerMargin = 12;

// The destination's name as the note quotes it in `room`: whole when the
// note can wrap it, else (a part with nowhere to break that is longer than
// a line) shortened in the middle to one line, its quotes and comma beside it.
QString noteName(const QString& name, const QFontMetrics& metrics, int room) {
    // The quotes and the comma stay on the name's line, so their width is taken off before
    // anything is measured.
    const int line = room - metrics.horizontalAdvance(QStringLiteral("\u201C\u201D,"));
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, name);
    // Walks the pieces between possible line breaks; toNextBoundary answers -1 at the end, which
    // stops the loop, and at once for an empty name. A piece is trimmed before measuring because a
    // space at a line's end needs no room. One piece that is too wide is enough to shorten the
    // whole name, while a long name made of short words comes back untouched and wraps in the
    // label.
    for (qsizetype start = 0, end = breaks.toNextBoundary(); end > 0;
         start = end, end = breaks.toNextBoundary())
        if (metrics.horizontalAdvance(name.mid(start, end - start).trimmed()) > line)
            return metrics.elidedText(name, Qt::ElideMiddle, line);
    return name;
}

} // namespace

// --- StackList ---

int StackList::listHeight(qsizetype count, int rowHeight) {
    // Three rows of 41 give 123; eight would give 328 and are held at 290, from where the list
    // scrolls. An empty stack still gets the height of one row.
    return int(std::min<qsizetype>(290, std::max(41, rowHeight) * std::max<qsizetype>(1, count)));
}

QString StackList::folderLine(const QUrl& item, const QByteArray& home) {
    // The slash added to home keeps a sibling out: with home "/home/me", "/home/me/Documents"
    // becomes "~/Documents", but "/home/me2" stays whole. An empty home is ruled out first, since
    // every absolute path would start with the lone slash.
    const QByteArray folder = FileUrl::parentPath(FileUrl::path(item));
    if (!home.isEmpty() && home != "/" && (folder == home || folder.startsWith(home + '/')))
        return DisplayName::visible(FileName::decode(QByteArray("~") + folder.mid(home.size())));
    return DisplayName::visible(FileName::decode(folder));
}

QString StackList::destinationTitle(FolderViewController* pane) {
    if (!pane) return L("this folder");
    return DisplayName::visible(Format::folderTitle(pane->targetFolder()));
}

// Builds the fixed parts once; what depends on the stack is left to rebuild. As a popup the list
// closes when the user clicks outside it. The target and done functions may both be empty, and
// each is tested before it is called.
StackList::StackList(FileStackCenter& center, Target target, std::function<void()> done, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_center(center), m_target(std::move(target)), m_done(std::move(done)) {
    setObjectName(QStringLiteral("StackList"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(listWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(10);
    auto* symbol = new QLabel;
    symbol->setFixedSize(30, 30);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(Symbols::icon(QStringLiteral("square.stack.3d.up.fill")).pixmap(15, 15));
    header->addWidget(symbol);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    auto* title = new QLabel(L("File Stack"));
    title->setFont(sized(title->font(), 13, QFont::DemiBold));
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("stackSummary"));
    m_summary->setFont(sized(m_summary->font(), 11));
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(title);
    titles->addWidget(m_summary);
    header->addLayout(titles);
    header->addStretch(1);
    auto* clear = new QPushButton(L("Clear"));
    clear->setObjectName(QStringLiteral("stackClear"));
    clear->setFlat(true);
    // Done comes last because it may close the list. Under WA_DeleteOnClose the deletion is
    // deferred to the event loop, so this handler can still finish.
    connect(clear, &QPushButton::clicked, this, [this] {
        m_center.clear();
        if (m_done) m_done();
    });
    header->addWidget(clear);
    column->addLayout(header);

    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The rows' texts are shortened to the list's width: it scrolls up and down only.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    m_scroll->setWidget(m_rows);
    column->addWidget(m_scroll);

    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(footerMargin, footerMargin, footerMargin, footerMargin);
    footer->setSpacing(9);
    m_footer = new QLabel;
    m_footer->setObjectName(QStringLiteral("stackFooter"));
    m_footer->setTextFormat(Qt::PlainText); // it quotes a folder's name
    m_footer->setFont(sized(m_footer->font(), 11));
    m_footer->setForegroundRole(QPalette::PlaceholderText);
    m_footer->setWordWrap(true); // a long folder name takes more lines
    footer->addWidget(m_footer);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* moveHere = new QPushButton(L("Move Here"));
    moveHere->setObjectName(QStringLiteral("stackMoveHere"));
    auto* pasteHere = m_pasteHere = new QPushButton(L("Paste Here"));
    pasteHere->setObjectName(QStringLiteral("stackPasteHere"));
    pasteHere->setDefault(true);
    pasteHere->setAutoDefault(true);
    for (auto [button, move] : {std::pair{moveHere, true}, std::pair{pasteHere, false}}) {
        // A structured binding can't be captured by a lambda before C++20, so the flag goes into a
        // plain variable first.
        const bool m = move;
        connect(button, &QPushButton::clicked, this, [this, m] {
            // The pane is asked for at the click, not when the list opened. Without one nothing is
            // pasted, yet the list still closes.
            if (FolderViewController* pane = m_target ? m_target() : nullptr) m_center.paste(pane, m);
            if (m_done) m_done();
        });
        buttons->addWidget(button);
    }
    footer->addLayout(buttons);
    column->addLayout(footer);

    connect(&m_center, &FileStackCenter::stackChanged, this, &StackList::rebuild);
    // Has to come after all the labels, the rows' layout and the scroll area exist, as rebuild
    // writes to each of them.
    rebuild();
    // Follows rebuild, which disables the list when the stack is empty; a disabled widget doesn't
    // take the focus.
    pasteHere->setFocus();
}

void StackList::keyPressEvent(QKeyEvent* event) {
    // Gets the key when the focused child has not handled it. The isEnabled test keeps an empty
    // stack from being pasted; other keys go on to the base class, where Escape closes a popup.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
        m_pasteHere->click();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Throws away all rows and makes them again from the stack, then fits the height. It runs at
// construction and at every stackChanged, so no pointer to a row may be kept across a change of
// the stack.
void StackList::rebuild() {
    const FileStack& stack = m_center.stack();
    m_summary->setText(stack.summary());
    // The width the wrapped note really has: with a frame of 1 that is 340 - 2 - 24 = 314.
    const int noteRoom = listWidth - 2 * frameWidth() - 2 * footerMargin;
    m_footer->setText(L("Into \u201C%1\u201D, as one step you can undo.",
                        noteName(destinationTitle(m_target ? m_target() : nullptr),
                                 QFontMetrics(m_footer->font()), noteRoom)));
    // takeAt hands over ownership of the layout item but leaves its widget alive under m_rows, so
    // both are deleted. The closing stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QByteArray home = FileUrl::path(ScriptedRun::home());
    static QFileIconProvider icons;
    for (const QUrl& url : stack.items()) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("stackRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 6, 12, 6);
        line->setSpacing(10);
        auto* icon = new QLabel;
        // The icon by the URL's form only: no disk access while drawing.
        icon->setPixmap(
            icons.icon(FileUrl::isDirectoryUrl(url) ? QFileIconProvider::Folder : QFileIconProvider::File)
                .pixmap(22, 22));
        line->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        // Each on one line, shortened in the middle where the list is
        // narrower; the whole of it is its help.
        auto* name = new FittingLabel(Qt::ElideMiddle, false);
        name->setFont(sized(name->font(), 12, QFont::Medium));
        name->setWholeText(DisplayName::visible(shownName(url)));
        name->setToolTip(DisplayName::tip(DisplayName::visible(shownName(url))));
        auto* folder = new FittingLabel(Qt::ElideMiddle, false);
        folder->setObjectName(QStringLiteral("stackRowFolder"));
        folder->setFont(sized(folder->font(), 10));
        folder->setWholeText(folderLine(url, home));
        folder->setToolTip(DisplayName::tip(folderLine(url, home)));
        folder->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(name);
        texts->addWidget(folder);
        line->addLayout(texts);
        line->addStretch(1);
        auto* remove = new QToolButton;
        remove->setObjectName(QStringLiteral("stackRowRemove"));
        remove->setAutoRaise(true);
        remove->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill")));
        remove->setToolTip(
            DisplayName::tip(L("Take \u201C%1\u201D off the stack", DisplayName::visible(shownName(url)))));
        remove->setAccessibleName(L("Remove %1", DisplayName::visible(shownName(url))));
        // The URL is captured by value, as the row it came from may be gone when the queued call
        // runs. Taking off the last item also closes the list.
        connect(
            remove, &QToolButton::clicked, this,
            [this, url] {
                m_center.remove(url);
                if (m_center.stack().isEmpty() && m_done) m_done();
            },
            Qt::QueuedConnection); // the rebuild that follows replaces this button
        line->addWidget(remove);
        m_rowsLayout->addWidget(row);
    }
    // Takes up spare height so that the rows stay together at the top. It counts as a layout item
    // too, which is why the test below asks for more than one.
    m_rowsLayout->addStretch(1);
    // Every row is laid out alike: the first one's height is each one's.
    const QLayoutItem* first = m_rowsLayout->count() > 1 ? m_rowsLayout->itemAt(0) : nullptr;
    m_scroll->setFixedHeight(listHeight(stack.count(), first && first->widget() ? first->widget()->sizeHint().height() : 41));
    setEnabled(!stack.isEmpty());
}

// --- StackButtonHost ---

QString StackButtonHost::label(qsizetype count) {
    return LN("%n in Stack", "%n in Stack", count);
}

QString StackButtonHost::help(const QString& summary) {
    return L("The File Stack: %1. Click to see it, paste it or move it here.", summary);
}

// Becomes a child of the container but sits in no layout of it, so it must place itself: follow
// does so now and at each stack change, the event filter at each resize of the container.
StackButtonHost::StackButtonHost(FileStackCenter& center, StackList::Target target, QWidget* container)
    : QWidget(container), m_center(center), m_target(std::move(target)) {
    setObjectName(QStringLiteral("StackButtonHost"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_button = new QToolButton;
    m_button->setObjectName(QStringLiteral("stackButton"));
    m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_button->setIcon(Symbols::icon(QStringLiteral("square.stack.3d.up.fill")));
    m_button->setFont(sized(m_button->font(), 12, QFont::DemiBold));
    // Read once: the style sheet keeps this colour for the life of the host.
    const QColor accent = Theme::accent();
    m_button->setStyleSheet(QStringLiteral("QToolButton { color: white; background: %1; border: 1px solid "
                                           "rgba(255,255,255,46); border-radius: 13px; padding: 7px 13px; }")
                                .arg(accent.name()));
    connect(m_button, &QToolButton::clicked, this, &StackButtonHost::toggleList);
    layout->addWidget(m_button);
    container->installEventFilter(this);
    connect(&m_center, &FileStackCenter::stackChanged, this, &StackButtonHost::follow);
    follow();
}

// Can be called again at any time. A host that is already the frontmost child is kept; if
// something else lies above it, it is deleted and a new one is made and raised.
void StackButtonHost::install(BrowserWindowController* window, FileStackCenter& center) {
    if (!window || !window->window()) return;
    QWidget* container = window->window()->centralWidget();
    if (!container) return;
    // Children are listed in stacking order, so the last widget found is the front one. Dialogs
    // and other windows parented to the container don't take part in that order and are passed
    // over.
    QWidget* front = nullptr;
    for (QObject* child : container->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) front = w;
    if (qobject_cast<StackButtonHost*>(front)) return;
    for (auto* old : container->findChildren<StackButtonHost*>(Qt::FindDirectChildrenOnly))
        delete old;
    // The host keeps this function for as long as it lives, so it holds the controller weakly and
    // answers null once that is gone.
    QPointer<BrowserWindowController> weak(window);
    auto* host = new StackButtonHost(
        center, [weak]() -> FolderViewController* { return weak ? weak->folder() : nullptr; }, container);
    host->raise();
}

// The text is set before the size is taken, because the count changes the button's width and place
// aligns the right edge.
void StackButtonHost::follow() {
    const FileStack& stack = m_center.stack();
    m_button->setText(label(stack.count()));
    m_button->setToolTip(DisplayName::tip(help(stack.summary())));
    m_button->setAccessibleName(LN("File Stack, %n item", "File Stack, %n items", stack.count()));
    setVisible(!stack.isEmpty());
    adjustSize();
    place();
}

void StackButtonHost::place() {
    if (!parentWidget()) return;
    // In a container of 800 by 600, a host of 120 by 50 goes to 678, 546: the visible button then
    // ends at 790 and 588.
    const QSize size = sizeHint();
    resize(size);
    // 10 points from the trailing edge and 12 above the bottom, around the button's own 8.
    move(parentWidget()->width() - size.width() - 10 + 8, parentWidget()->height() - size.height() - 12 + 8);
}

bool StackButtonHost::eventFilter(QObject* watched, QEvent* event) {
    // The container already has its new size when the resize event arrives. The event is not
    // consumed, so the container still handles it.
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void StackButtonHost::toggleList() {
    // A closed list lives on until its deferred deletion, so a pointer that isn't null does not
    // yet mean an open list.
    if (m_list && m_list->isVisible()) {
        m_list->close();
        return;
    }
    QPointer<StackButtonHost> self(this);
    // The list has no parent, so its life isn't tied to the host's; the callback therefore checks
    // both. It reads m_list when called, as the member is not yet assigned while the list is being
    // constructed.
    m_list = new StackList(m_center, m_target, [self] {
        if (self && self->m_list) self->m_list->close();
    });
    m_list->setAttribute(Qt::WA_DeleteOnClose);
    // Gives the list its final size first, since the position is worked out from it: the right
    // edges line up and the list ends 4 above the button.
    m_list->adjustSize();
    const QPoint anchor = m_button->mapToGlobal(QPoint(m_button->width(), 0));
    m_list->move(anchor.x() - m_list->width(), anchor.y() - m_list->height() - 4);
    m_list->show();
}

} // namespace kestrove
