/*
 * Holds one module in a card below a header and keeps it in step with a folder pane. Data flows
 * one way: currentSource gives a folder pane, ModuleContext::of turns it into a folder and a
 * selection, and refresh hands these to the content and then copies the content's subtitle into
 * the header. Navigation and selection notifications, showSource and a change of kind lead to
 * refresh. The header reports back through onKind and onClose. Once paneWillClose has run,
 * m_closed makes refresh and setKind do nothing.
 */
#include "Modules/ModulePane.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/ColorViews.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "Design/Stage.h"
#include "Modules/NotesModule.h"
#include "Modules/PreviewModule.h"
#include "Modules/ShelfModule.h"
#include "Modules/TerminalModule.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrove {

// The kinds.

const QList<ModuleKind>& ModuleKinds::all() {
    // This order is also the order of the header's pop-up entries, and ModuleHeader::set uses a
    // kind's position here as the pop-up index. A kind missing from the list would give -1, which
    // leaves the pop-up without a current entry.
    static const QList<ModuleKind> kinds = {ModuleKind::terminal, ModuleKind::preview, ModuleKind::shelf,
                                            ModuleKind::notes};
    return kinds;
}

QString ModuleKinds::title(ModuleKind kind) {
    switch (kind) {
    case ModuleKind::terminal:
        return QStringLiteral("Terminal");
    case ModuleKind::preview:
        return QStringLiteral("Preview");
    case ModuleKind::shelf:
        return QStringLiteral("Shelf");
    case ModuleKind::notes:
        return QStringLiteral("Notes");
    }
    // With no default label above, a compiler can warn when a new kind has no case. A value
    // outside the enumerators ends here with an empty title.
    return {};
}

QString ModuleKinds::symbol(ModuleKind kind) {
    switch (kind) {
    case ModuleKind::terminal:
        return QStringLiteral("terminal");
    case ModuleKind::preview:
        return QStringLiteral("eye");
    case ModuleKind::shelf:
        return QStringLiteral("tray.full");
    case ModuleKind::notes:
        return QStringLiteral("note.text");
    }
    return {};
}

// Picks the tint of the header's tile, so a preview has the colour of images and notes have that
// of audio.
Theme::Category ModuleKinds::category(ModuleKind kind) {
    switch (kind) {
    case ModuleKind::terminal:
        return Theme::Category::code;
    case ModuleKind::preview:
        return Theme::Category::image;
    case ModuleKind::shelf:
        return Theme::Category::archive;
    case ModuleKind::notes:
        return Theme::Category::audio;
    }
    return Theme::Category::other;
}

// A null pane gives an empty context. For a server location the pane itself is still set, so a
// module must test the folder and not take a non-null pane as proof of one.
ModuleContext ModuleContext::of(FolderViewController* pane) {
    ModuleContext context;
    context.pane = pane;
    if (!pane) return context;
    const QUrl location = pane->folder();
    // A server location gives neither folder nor selection.
    if (!location.isLocalFile()) return context;
    context.folder = location;
    context.selection = pane->selectedItems();
    return context;
}

// The header.

ModuleHeader::ModuleHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ModuleHeader"));
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("ModuleIcon"));
    m_icon->setFixedSize(22, 22);

    m_name = new QComboBox(this);
    m_name->setObjectName(QStringLiteral("ModuleKindButton"));
    m_name->setFrame(false);
    m_name->setFont(Theme::systemFont(15, QFont::DemiBold));
    m_name->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_name->setToolTip(L("Switch this pane to another module"));
    m_name->setAccessibleName(L("Module"));
    // Each entry shows the title but carries the kind's string as its data. kindChosen reads that
    // string back, so the choice doesn't depend on the wording of the title.
    for (ModuleKind kind : ModuleKinds::all())
        m_name->addItem(ModuleKinds::title(kind), toString(kind));
    // The activated signal comes from the user's choice and not from setCurrentIndex, so set can
    // move the index without calling onKind again.
    connect(m_name, &QComboBox::activated, this, [this](int) { kindChosen(); });

    m_subtitle = new ElidedLabel(Qt::ElideMiddle, this);
    m_subtitle->setObjectName(QStringLiteral("ModuleSubtitle"));
    m_subtitle->setFont(Theme::subtitleFont());
    m_subtitle->setColor(Theme::secondaryText());
    // Ignored lets the subtitle take whatever width is left and elide, where its full text would
    // otherwise widen the header.
    m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* extras = new QWidget(this);
    extras->setObjectName(QStringLiteral("ModuleExtras"));
    m_extras = new QHBoxLayout(extras);
    m_extras->setContentsMargins(0, 0, 0, 0);
    m_extras->setSpacing(4);

    m_close = HeaderView::iconButton(QStringLiteral("xmark"), L("Close This Pane"), this);
    m_close->setObjectName(QStringLiteral("ModuleCloseButton"));
    connect(m_close, &QAbstractButton::clicked, this, [this] { closeClicked(); });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 9, 10, 8);
    row->setSpacing(6);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    // The row's spacing of 6 and this spacer of -4 leave a gap of 2 between the tile and the name.
    row->addSpacing(2 - 6);
    row->addWidget(m_name, 0, Qt::AlignVCenter);
    row->addWidget(m_subtitle, 1, Qt::AlignVCenter);
    row->addWidget(extras, 0, Qt::AlignVCenter);
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    setFixedHeight(45);
}

void ModuleHeader::set(ModuleKind kind, const QList<QWidget*>& accessories) {
    const QColor tint = Theme::color(ModuleKinds::category(kind));
    m_icon->setPixmap(Theme::tile(ModuleKinds::symbol(kind), tint, 22).pixmap(22, 22));
    m_name->setCurrentIndex(int(ModuleKinds::all().indexOf(kind)));
    // takeAt passes ownership of the layout item, so the item is deleted here. Its widget is not
    // deleted with it: it is hidden and stays a child of the extras container.
    while (QLayoutItem* item = m_extras->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->hide();
        delete item;
    }
    for (QWidget* accessory : accessories) {
        m_extras->addWidget(accessory);
        // A widget added to a parent that is already visible stays hidden until it is shown.
        accessory->show();
    }
}

void ModuleHeader::setSubtitle(const QString& text) {
    m_subtitle->setText(text);
    m_subtitle->setToolTip(DisplayName::tip(text));
}

// Choosing the current kind again still calls onKind; ModulePane::setKind is what ignores it.
void ModuleHeader::kindChosen() {
    const std::optional<ModuleKind> kind = moduleKindFromString(m_name->currentData().toString());
    if (kind && onKind) onKind(*kind);
}

void ModuleHeader::closeClicked() {
    if (onClose) onClose();
}

// The pane.

ModulePane::ModulePane(ModuleKind kind, QWidget* parent) : ModulePaneController(parent), m_kind(kind) {
    setObjectName(QStringLiteral("ModulePane"));
    setMinimumWidth(180);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(5, 2, 5, 10);
    root->setSpacing(0);
    m_card = new PaneCard(this);
    // A pane dragged onto a module pane is not taken.
    m_card->setAcceptDrops(false);
    root->addWidget(m_card);

    auto* body = new QVBoxLayout(m_card->body());
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_header = new ModuleHeader(m_card->body());
    body->addWidget(m_header);
    auto* hairlineRow = new QHBoxLayout;
    hairlineRow->setContentsMargins(16, 0, 16, 0);
    auto* hairline = new ColorView(m_card->body());
    hairline->setColor(Theme::Role::hairline);
    hairline->setFixedHeight(1);
    hairlineRow->addWidget(hairline);
    body->addLayout(hairlineRow);
    m_holder = new QWidget(m_card->body());
    m_holder->setObjectName(QStringLiteral("ModuleHolder"));
    auto* holderLayout = new QVBoxLayout(m_holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->setSpacing(0);
    body->addWidget(m_holder, 1);

    // The handlers hold a guarded pointer, so a call after the pane is gone does nothing. onClose
    // is looked up at the click, which lets make set it after the constructor has run.
    QPointer<ModulePane> self(this);
    m_header->onKind = [self](ModuleKind chosen) {
        if (self) self->setKind(chosen);
    };
    m_header->onClose = [self] {
        if (self && self->onClose) self->onClose();
    };
    // Needs the header and the holder built above. Neither source nor m_shown is set yet, so this
    // first refresh shows an empty context.
    install(m_kind);
    observe();
}

ModulePane::~ModulePane() {
    dropObservers();
}

// The pane comes back without a parent, so the caller has to take ownership. The window and the
// pane are held weakly in both functions, as either may go first. The source is asked anew at each
// refresh and so follows the window's active pane.
ModulePane* ModulePane::make(ModuleKind kind, BrowserWindowController* window) {
    auto* pane = new ModulePane(kind);
    QPointer<BrowserWindowController> weakWindow(window);
    pane->source = [weakWindow]() -> FolderViewController* {
        return weakWindow ? weakWindow->folder() : nullptr;
    };
    QPointer<ModulePane> weakPane(pane);
    pane->onClose = [weakWindow, weakPane] {
        if (weakWindow && weakPane) weakWindow->closeModule(weakPane);
    };
    return pane;
}

namespace {

// The module panes of the windows.
class ModulePaneMaker final : public ModuleMaker {
public:
    ModulePaneController* makeModule(ModuleKind kind, BrowserWindowController* window) override {
        return ModulePane::make(kind, window);
    }
};

} // namespace

void ModulePane::install() {
    // PaneServices keeps only the pointer, so the maker has to outlive this call. Installing twice
    // sets the same object again.
    static ModulePaneMaker maker;
    PaneServices::application().modules = &maker;
}

// The content has no parent until install puts it into the holder. Install uses the result at
// once, so a new kind needs a case here before it is offered.
ModuleContent* ModulePane::makeContent(ModuleKind kind) {
    switch (kind) {
    case ModuleKind::terminal:
        return new TerminalModule;
    case ModuleKind::preview:
        return new PreviewModule;
    case ModuleKind::shelf:
        return new ShelfModule;
    case ModuleKind::notes:
        return new NotesModule;
    }
    return nullptr;
}

void ModulePane::install(ModuleKind kind) {
    m_content = makeContent(kind);
    m_content->setParent(m_holder);
    m_holder->layout()->addWidget(m_content);
    QPointer<ModulePane> self(this);
    // Asks the pane's current content and not the caller. A former content that still reports a
    // change while it waits for deletion can't put its own subtitle in the header.
    m_content->onSubtitleChange = [self] {
        if (self && self->m_content) self->m_header->setSubtitle(self->m_content->subtitle());
    };
    m_header->set(kind, m_content->accessories());
    refresh();
}

void ModulePane::setKind(ModuleKind kind) {
    if (kind == m_kind || m_closed) return;
    // Read before the old content is hidden, because hiding a widget takes the focus away from it.
    const bool focused = isFocused();
    if (m_content) {
        // Shut down while the content is still whole, so that it can finish its work; the notes
        // module queues its unsaved text here.
        m_content->shutDown();
        m_holder->layout()->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
    }
    m_kind = kind;
    install(kind);
    if (focused) m_content->focusContent();
}

// A source that is set wins even when it returns null; m_shown is not a second try.
FolderViewController* ModulePane::currentSource() const {
    return source ? source() : m_shown.data();
}

void ModulePane::refresh() {
    if (!m_content || m_closed) return;
    // The content comes first, since showing a context can change the subtitle read on the next
    // line.
    m_content->show(ModuleContext::of(currentSource()));
    m_header->setSubtitle(m_content->subtitle());
}

void ModulePane::showSource(FolderViewController* pane) {
    m_shown = pane;
    refresh();
}

// Listens to every folder pane and compares the sender when a notification arrives. The active
// pane can change, so observing one fixed pane would go stale.
void ModulePane::observe() {
    QPointer<ModulePane> self(this);
    for (const QString& name :
         {FolderViewController::paneDidNavigate, FolderViewController::paneSelectionDidChange})
        m_observers.append(NotificationCenter::shared().addObserver(
            name,
            [self](const Notification& note) {
                if (!self) return;
                const void* pane = self->currentSource();
                if (note.object == pane) self->refresh();
            },
            this));
}

void ModulePane::dropObservers() {
    for (quint64 token : std::as_const(m_observers))
        NotificationCenter::shared().removeObserver(token);
    m_observers.clear();
}

// The destructor calls dropObservers too; after this has run the list is empty and that call
// removes nothing.
void ModulePane::paneWillClose() {
    if (m_closed) return;
    m_closed = true;
    if (m_content) m_content->shutDown();
    dropObservers();
}

// isAncestorOf looks only inside the same window, so focus in a separate dialog doesn't count as
// focus in this pane.
bool ModulePane::isFocused() const {
    QWidget* focus = QApplication::focusWidget();
    return focus && window() && (focus == this || isAncestorOf(focus));
}

void ModulePane::focusContent() {
    if (m_content) m_content->focusContent();
}

void ModulePane::setCardActive(bool active) {
    m_card->setActive(active);
}

} // namespace kestrove
