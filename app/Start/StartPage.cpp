/*
 * Builds a pane's start page and turns clicks on its cards into actions on that pane.
 * `StartPage::show` makes the model and the view, presents them and then starts the load; each
 * `changed` of the model runs `StartView::rebuild`, where every section compares its cards with
 * the model and makes new ones when they differ. The tools section does not follow the model: it
 * takes the state of its cards from the menus when it is shown or a window gains focus, and looks
 * for a code project on a worker. Clicks reach the pane through the functions of `StartActions`,
 * which hold it weakly.
 */
#include "Start/StartPage.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/Appearance.h"
#include "Design/PageParts.h"
#include "Design/PagePresenter.h"
#include "Design/Symbols.h"
#include "Sidebar/SidebarServices.h"
#include "Start/StartCards.h"
#include "Start/StartHeaderLinks.h"
#include "Support/Commands.h"
#include "Support/DisplayName.h"
#include "Support/FolderStyles.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "Support/ScriptedRun.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace kestrove {

namespace {

// The section titles are also the keys of `m_sections` and `m_grids`. `projectTitle` is the title
// of a tool instead and has to equal the one in `StartTools::groups()`, because `refresh` uses it
// to pick out the tool that needs a worker.
const QString disksTitle = QStringLiteral("Disks");
const QString actionsTitle = QStringLiteral("Do it in one click");
const QString workspacesTitle = QStringLiteral("Workspaces");
const QString foldersTitle = QStringLiteral("Jump back in");
const QString filesTitle = QStringLiteral("Recent files");
const QString toolsTitle = QStringLiteral("Everything Kestrove does");
const QString projectTitle = QStringLiteral("Project");

void beep() {
    QApplication::beep();
}

// Sends a menu command as its menu item would (validated; a beep when it can't run now).
void sendCommand(const QString& command) {
    Commands::shared().perform(command);
}

// Text for display only; the button does not register the shortcut itself.
QString jumpKey() {
    return QKeySequence(Qt::CTRL | Qt::Key_K).toString(QKeySequence::NativeText);
}

// The header's search button: a capsule with a symbol, a text and a key hint.
class JumpButton : public QAbstractButton {
public:
    explicit JumpButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("StartJumpButton"));
        setText(L("Jump to a folder, file or command"));
        setAccessibleName(text());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    // Adds up the same parts that `paintEvent` lays out, so the two have to change together:
    // margin 14, symbol 14, gap 8, text, gap 8, hint with 12 of padding, margin 14. A text 200
    // wide and a hint 40 wide give 310. With line heights of 17 and 14 the hint's box of 18
    // decides, and the button is 36 high.
    QSize sizeHint() const override {
        const QFontMetricsF text(Theme::systemFont(13));
        const QFontMetricsF hint(Theme::systemFont(11, QFont::DemiBold));
        const double width = 14 + 14 + 8 + text.horizontalAdvance(this->text()) + 8 +
                             hint.horizontalAdvance(jumpKey()) + 12 + 14;
        return {int(std::ceil(width)), int(std::ceil(std::max(text.height(), hint.height() + 4) + 18))};
    }
    // In a narrow pane the text gives way; the symbol and the key hint stay.
    QSize minimumSizeHint() const override {
        const QFontMetricsF hint(Theme::systemFont(11, QFont::DemiBold));
        // Keeps 40 pixels for the shortened text in place of its full width.
        return {int(std::ceil(14 + 14 + 8 + 40 + 8 + hint.horizontalAdvance(jumpKey()) + 12 + 14)),
                sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The focus outline is drawn centred on this edge; without the inset its whole outer half
        // would fall outside the widget.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(hasFocus() ? QPen(palette().color(QPalette::Highlight), 1.5) : Qt::NoPen);
        painter.setBrush(isDown() ? Theme::chipHover() : Theme::chip());
        painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
        const QColor primary = palette().color(QPalette::WindowText);
        double x = 14;
        const QIcon icon = Symbols::icon(QStringLiteral("magnifyingglass"));
        icon.paint(&painter, QRect(int(x), int(bounds.center().y() - 7), 14, 14));
        x += 14 + 8;
        const QFont hintFont = Theme::systemFont(11, QFont::DemiBold);
        const QString hint = jumpKey();
        const QFontMetricsF metrics(hintFont);
        painter.setFont(Theme::systemFont(13));
        painter.setPen(primary);
        // What is left for the text once the gap, the hint's box and the right margin are taken
        // off. In a button 310 wide with a hint of 40, `x` is 36 here and 200 remain, exactly the
        // text's width in the example of `sizeHint`.
        const double room = width() - x - 8 - (metrics.horizontalAdvance(hint) + 12) - 14;
        const QFontMetricsF textMetrics(painter.font());
        // The room turns negative in a very narrow button, hence the lower bound of 0.
        const QString shown = textMetrics.elidedText(text(), Qt::ElideRight, std::max(0.0, room));
        const double textWidth = textMetrics.horizontalAdvance(shown);
        painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
        // The hint follows the text as drawn, so in a button wider than its size hint it stays
        // beside the text and does not move to the right edge.
        x += textWidth + 8;
        const QRectF hintBox(x, bounds.center().y() - (metrics.height() + 4) / 2,
                             metrics.horizontalAdvance(hint) + 12, metrics.height() + 4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::chipHover());
        painter.drawRoundedRect(hintBox, 5, 5);
        painter.setFont(hintFont);
        painter.setPen(Theme::secondaryText());
        painter.drawText(hintBox, Qt::AlignCenter, hint);
    }
    // An unmodified Return clicks the button. Other keys go to the base class, which handles Space
    // itself.
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            event->modifiers() == Qt::NoModifier)
            click();
        else
            QAbstractButton::keyPressEvent(event);
    }
};

// The greeting with the date beside the header's controls; where the pane is
// too narrow for both on one line, the controls go below the greeting, which
// is never cut.
class StartHeader : public QWidget {
public:
    // Adding both widgets to the layout makes them children of the header, which then owns them.
    StartHeader(QWidget* texts, QWidget* controls) : m_texts(texts), m_controls(controls) {
        setObjectName(QStringLiteral("StartHeader"));
        m_row = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_row->setContentsMargins(0, 0, 0, 0);
        m_row->setSpacing(12);
        m_row->addWidget(texts);
        m_row->addStretch(1);
        m_row->addWidget(controls, 0, Qt::AlignBottom | Qt::AlignLeft);
    }
    bool stacked() const { return m_row->direction() == QBoxLayout::TopToBottom; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Measures the full width of the texts but the smallest width of the controls, as the jump
        // button can shorten its text. With 300 for the texts and 260 for the controls the limit
        // is 584: a header 600 wide keeps one line, one 580 wide stacks.
        const int needed = m_texts->sizeHint().width() + 24 + m_controls->minimumSizeHint().width();
        const auto direction = width() >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (m_row->direction() != direction) m_row->setDirection(direction);
    }
    // The row's layout would ask for the sum of both widths, and the pane could then never become
    // narrow enough for the controls to move below. With 300 and 260 this asks for 300.
    QSize minimumSizeHint() const override {
        // Whichever way it lies, the header asks only for its widest part.
        const QSize texts = m_texts->minimumSizeHint(), controls = m_controls->minimumSizeHint();
        return {std::max(texts.width(), controls.width()), texts.height()};
    }

private:
    QWidget* m_texts;
    QWidget* m_controls;
    QBoxLayout* m_row;
};

} // namespace

// --- Tools section ---

StartToolsSection::StartToolsSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StartToolsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    for (const StartTools::Group& group : StartTools::groups()) {
        auto* block = new QWidget(this);
        auto* blockColumn = new QVBoxLayout(block);
        blockColumn->setContentsMargins(0, 0, 0, 0);
        blockColumn->setSpacing(10);
        auto* title = new QLabel(group.title, block);
        title->setFont(Theme::systemFont(13, QFont::DemiBold));
        // Reads the application's palette, not the label's own: the label already carries the
        // colour set here last time and would not pick up a new one after a change of appearance.
        const auto dim = [title] {
            QPalette pal = title->palette();
            pal.setColor(QPalette::WindowText,
                         Theme::withAlpha(QApplication::palette().color(QPalette::WindowText), 0.8));
            title->setPalette(pal);
        };
        dim();
        // The label is the connection's context, so the connection ends with it.
        connect(&Appearance::shared(), &Appearance::changed, title, dim);
        blockColumn->addWidget(title);
        auto* holder = new QWidget(block);
        auto* grid = new AdaptiveGridLayout(230, 340, 10, holder);
        for (const StartTools::Tool& tool : group.tools) {
            // A card for a command this build leaves out would do nothing.
            if (!StartTools::isBuilt(tool)) continue;
            auto* card = new ToolCard(tool.title, tool.symbol, tool.tint, holder);
            // A placeholder that treats the tool as available and names no folder; `refresh` puts
            // in the real text when the section is shown.
            card->setDetail(StartTools::detail(tool, true, {}));
            card->setToolTip(tool.detail);
            // The tool is looked up again by title at the click, and nothing happens if no tool
            // has that title.
            connect(card, &QAbstractButton::clicked, card, [title = tool.title] {
                if (const std::optional<StartTools::Tool> found = StartTools::tool(title))
                    StartTools::run(*found);
            });
            grid->addWidget(card);
            // Tools that were skipped above have no entry, so whoever looks a card up has to
            // expect null.
            m_cards.insert(tool.title, card);
        }
        blockColumn->addWidget(holder);
        column->addWidget(block);
    }
    // The window is null when the application loses focus, and that case is ignored. A hidden
    // section is skipped as well and catches up in `showEvent`.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (window && isVisible()) refresh();
    });
}

void StartToolsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

// Answers all tools but the project one at once from a single reading of the menus, then leaves
// that one to a worker. `refreshed` is sent here when there is no folder to look in, otherwise
// when the worker's answer has been taken over; an outdated answer sends nothing.
void StartToolsSection::refresh() {
    QHash<QString, bool> available;
    const QList<CommandMenu> menus = Commands::shared().menus();
    for (const StartTools::Group& group : StartTools::groups())
        for (const StartTools::Tool& tool : group.tools)
            if (tool.title != projectTitle)
                available.insert(tool.title, StartTools::isAvailable(tool, menus));
    // Looking for a code project reads folders: on a worker, kept only while
    // it is the latest look. Until it answers the tool keeps what it showed.
    const std::optional<QUrl> folder = StartTools::projectFolder(menus);
    // Counted up even when there is no folder, so that an answer still on its way from an earlier
    // look is dropped.
    const quint64 look = ++m_projectLook;
    if (!folder) {
        available.insert(projectTitle, false);
    } else {
        // The earlier answer stays in place to keep the card from flickering; before the first
        // answer it counts as unavailable.
        available.insert(projectTitle, m_available.value(projectTitle, false));
        QPointer<StartToolsSection> weak(this);
        WorkPools::forUrl(*folder)->start([weak, look, folder = *folder] {
            const bool found = StartTools::inProject(folder);
            // The answer is queued to the main thread, so it is handled after this call of
            // `refresh` has stored `m_available` and cannot be overwritten by it.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak, look, found] {
                    if (!weak || weak->m_projectLook != look) return;
                    weak->m_available.insert(projectTitle, found);
                    weak->updateCards();
                    Q_EMIT weak->refreshed();
                },
                Qt::QueuedConnection);
        });
    }
    m_available = available;
    FolderViewController* pane = StartTools::targetPane();
    // Without a target pane the name is empty, and the details are asked for with an empty name.
    m_folderName = pane ? DisplayName::visible(Format::folderTitle(pane->session().localURL())) : QString();
    updateCards();
    if (!folder) Q_EMIT refreshed();
}

void StartToolsSection::updateCards() {
    for (const StartTools::Group& group : StartTools::groups())
        for (const StartTools::Tool& tool : group.tools) {
            ToolCard* card = m_cards.value(tool.title);
            if (!card) continue;
            const bool available = isAvailable(tool.title);
            const QString detail = StartTools::detail(tool, available, m_folderName);
            card->setDetail(detail);
            // An available tool shows its general description as the tip. An unavailable one
            // repeats the card's own text there, where it can be read in full.
            card->setToolTip(DisplayName::tip(available ? tool.detail : detail));
            // The card is drawn fainter but stays enabled, so a click still reaches
            // `StartTools::run`.
            card->setContentOpacity(available ? 1 : 0.55);
        }
}

// --- The page ---

StartView::StartView(std::shared_ptr<StartModel> model, StartActions actions, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("StartView"));
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_page = new PageColumn(1180, this);
    m_page->setObjectName(QStringLiteral("StartPageColumn"));
    outer->addWidget(m_page);
    QVBoxLayout* column = m_page->content();
    column->setContentsMargins(32, 30, 32, 36);
    column->setSpacing(30);

    buildHeader(column);
    // The order of these calls is the order on the page. The numbers are the smallest and largest
    // column width and the spacing.
    column->addWidget(makeSection(disksTitle, new AdaptiveGridLayout(250, 380, 14)));
    column->addWidget(makeSection(actionsTitle, new AdaptiveGridLayout(210, 340, 14)));
    column->addWidget(makeSection(workspacesTitle, new AdaptiveGridLayout(200, 300, 10)));
    column->addWidget(makeSection(foldersTitle, new AdaptiveGridLayout(200, 300, 10)));
    column->addWidget(makeSection(filesTitle, new AdaptiveGridLayout(170, 240, 14)));
    m_tools = new StartToolsSection;
    auto* toolsBlock = new QWidget;
    auto* toolsColumn = new QVBoxLayout(toolsBlock);
    toolsColumn->setContentsMargins(0, 0, 0, 0);
    toolsColumn->setSpacing(12);
    toolsColumn->addWidget(new PageSectionTitle(toolsTitle));
    toolsColumn->addWidget(m_tools);
    // Entered in `m_sections` but not in `m_grids`, because this section has one grid per group;
    // `cards` therefore treats its title separately.
    m_sections.insert(toolsTitle, toolsBlock);
    column->addWidget(toolsBlock);

    Appearance::keepCanvas(this);
    // Connected before the first `rebuild`. That call is needed because the model may already hold
    // data, and the action tiles and the fixed chips have to appear even when it is empty.
    connect(m_model.get(), &StartModel::changed, this, &StartView::rebuild);
    rebuild();
}

// An empty function goes back to the system's time.
void StartView::setClock(std::function<QDateTime()> clock) {
    m_clock = std::move(clock);
    updateHeader();
}

// `isHidden` tells whether the block itself was hidden, not whether it is on screen, so a section
// is found even while the page is not shown yet. An unknown title gives null.
QWidget* StartView::section(const QString& title) const {
    QWidget* block = m_sections.value(title);
    return block && !block->isHidden() ? block : nullptr;
}

// Returns the cards in the order they were added. The fill functions depend on that when they
// compare by index, and they cast to the one card type they put into their grid.
QList<QWidget*> StartView::cards(const QString& title) const {
    QList<QWidget*> list;
    if (title == toolsTitle) {
        for (const StartTools::Group& group : StartTools::groups())
            for (const StartTools::Tool& tool : group.tools)
                if (ToolCard* card = m_tools->card(tool.title)) list.append(card);
        return list;
    }
    if (AdaptiveGridLayout* grid = m_grids.value(title))
        for (int i = 0; i < grid->count(); ++i)
            if (QWidget* widget = grid->itemAt(i)->widget()) list.append(widget);
    return list;
}

// The grid comes without a parent; `setLayout` hands it to the holder, and the block is owned once
// the caller adds it to the page. This has to run before the section is filled, since the fill
// functions find their grid in `m_grids`.
QWidget* StartView::makeSection(const QString& title, AdaptiveGridLayout* grid) {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("StartSection"));
    block->setProperty("sectionTitle", title);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new PageSectionTitle(title));
    auto* holder = new QWidget(block);
    holder->setLayout(grid);
    column->addWidget(holder);
    m_sections.insert(title, block);
    m_grids.insert(title, grid);
    return block;
}

void StartView::buildHeader(QVBoxLayout* column) {
    auto* textsBox = new QWidget;
    auto* texts = new QVBoxLayout(textsBox);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(4);
    m_greeting = new QLabel;
    m_greeting->setObjectName(QStringLiteral("StartGreeting"));
    QFont greetingFont = Theme::systemFont(34, QFont::Bold);
    greetingFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    m_greeting->setFont(greetingFont);
    m_date = new QLabel;
    m_date->setObjectName(QStringLiteral("StartDate"));
    m_date->setFont(Theme::systemFont(14));
    useSecondaryText(m_date);
    texts->addWidget(m_greeting);
    texts->addWidget(m_date);
    auto* controls = new QWidget;
    auto* controlsRow = new QHBoxLayout(controls);
    controlsRow->setContentsMargins(0, 0, 0, 0);
    controlsRow->setSpacing(12);
    controlsRow->addWidget(new StartHeaderLinks, 0, Qt::AlignBottom);
    auto* jump = new JumpButton;
    // The action is read from `m_actions` at the click, and `call` deals with an empty one.
    connect(jump, &QAbstractButton::clicked, this, [this] { call(m_actions.jump); });
    controlsRow->addWidget(jump, 0, Qt::AlignBottom);
    column->addWidget(new StartHeader(textsBox, controls));
    updateHeader();
}

void StartView::updateHeader() {
    // Read once, so that greeting and date belong to the same moment even around midnight.
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    m_greeting->setText(StartTexts::greeting(now.time().hour()));
    m_date->setText(StartTexts::today(now.date()));
}

// For actions without an argument: a missing one beeps so that the click does not go unanswered.
// The cards that pass a URL or an index check their action themselves and stay silent.
void StartView::call(const std::function<void()>& action) {
    if (action)
        action();
    else
        beep();
}

// Runs on every change of the model, including the arrival of a single thumbnail. The comparisons
// in the fill functions keep this cheap and let unchanged cards keep their focus and hover state.
void StartView::rebuild() {
    updateHeader();
    fillDisks();
    fillActions();
    fillWorkspaces();
    fillFolders();
    fillFiles();
}

void StartView::fillDisks() {
    AdaptiveGridLayout* grid = m_grids.value(disksTitle);
    QList<StartModel::Disk> shown;
    for (QWidget* card : cards(disksTitle))
        shown.append(static_cast<DiskCard*>(card)->disk());
    // The comparison covers the free space too, so a new reading with a different number replaces
    // the cards. With no disks on either side there is nothing to do.
    if (shown == m_model->disks()) return;
    grid->clear();
    for (const StartModel::Disk& disk : m_model->disks()) {
        auto* card = new DiskCard(disk);
        // The URL is copied into the handler because the model may replace its list while the card
        // lives.
        connect(card, &QAbstractButton::clicked, this, [this, url = disk.url] {
            if (m_actions.openFolder) m_actions.openFolder(url);
        });
        grid->addWidget(card);
    }
}

void StartView::fillActions() {
    AdaptiveGridLayout* grid = m_grids.value(actionsTitle);
    const QString organize = StartTexts::organizeDetail(m_model->looseDownloads());
    const QList<QWidget*> shown = cards(actionsTitle);
    // The first tile's detail is the one text that depends on the model, so comparing it is
    // enough. On the first call the grid is empty and the tiles are made.
    if (!shown.isEmpty() && static_cast<ActionTile*>(shown.first())->detail() == organize) return;
    grid->clear();
    struct Tile {
        const char* symbol;
        QString title;
        QString detail;
        QList<uint32_t> colours;
        // A pointer to a member, so the table can name an action while the function itself is
        // fetched from `m_actions` at the click.
        std::function<void()> StartActions::*action;
    };
    const QList<Tile> tiles = {
        {"wand.and.stars",
         L("Organize Downloads"),
         organize,
         {0x6366F1, 0x8B5CF6},
         &StartActions::organizeDownloads},
        {"square.grid.3x3.topleft.filled",
         L("See what's taking space"),
         L("A map of your home folder by size"),
         {0xEC4899, 0xF97316},
         &StartActions::sizeMap},
        {"tray.full",
         L("Sort Downloads"),
         L("New downloads one at a time: keep, file, rename"),
         {0x0EA5E9, 0x10B981},
         &StartActions::sortDownloads},
        {"server.rack",
         L("Add a server"),
         L("SFTP, WebDAV, S3 and R2 in the sidebar"),
         {0x0F766E, 0x0EA5E9},
         &StartActions::addServer},
    };
    for (const Tile& tile : tiles) {
        auto* card = new ActionTile(QString::fromLatin1(tile.symbol), tile.title, tile.detail, tile.colours);
        connect(card, &QAbstractButton::clicked, this,
                [this, action = tile.action] { call(m_actions.*action); });
        grid->addWidget(card);
    }
}

void StartView::fillWorkspaces() {
    AdaptiveGridLayout* grid = m_grids.value(workspacesTitle);
    const QList<StartModel::Workspace>& workspaces = m_model->workspaces();
    const QList<QWidget*> shown = cards(workspacesTitle);
    // The save chip comes on top of the workspaces: two workspaces make three chips. An empty grid
    // never matches, which makes the first call build the chips.
    if (!shown.isEmpty() && shown.size() == workspaces.size() + 1) {
        bool same =
            static_cast<StartChip*>(shown.last())->detail() == StartTexts::saveDetail(!workspaces.isEmpty());
        // Name and summary are compared by position, as the position is also what the click and
        // the key hint use.
        for (qsizetype i = 0; same && i < workspaces.size(); ++i) {
            const auto* chip = static_cast<StartChip*>(shown.at(i));
            same = chip->name() == workspaces.at(i).name && chip->detail() == workspaces.at(i).summary;
        }
        if (same) return;
    }
    grid->clear();
    const QColor orange = StartTexts::rgb(0xF97316);
    for (int i = 0; i < workspaces.size(); ++i) {
        const StartModel::Workspace& workspace = workspaces.at(i);
        auto* chip = new StartChip(StartChip::Style::filled, orange,
                                   Symbols::icon(QStringLiteral("rectangle.3.group.fill")), workspace.name,
                                   workspace.summary, StartTexts::workspaceHint(i));
        chip->setToolTip(DisplayName::tip(
            L("Open the windows and tabs saved in “%1”", DisplayName::visible(workspace.name))));
        // Passes the position in the list, which `openWorkspace` checks again against the list of
        // that moment.
        connect(chip, &QAbstractButton::clicked, this, [this, i] {
            if (m_actions.openWorkspace) m_actions.openWorkspace(i);
        });
        grid->addWidget(chip);
    }
    // Has to be added last, because the comparison above takes the last chip for this one.
    auto* save =
        new StartChip(StartChip::Style::dashed, Theme::secondaryText(), Symbols::icon(QStringLiteral("plus")),
                      L("Save these windows"), StartTexts::saveDetail(!workspaces.isEmpty()));
    save->setObjectName(QStringLiteral("StartSaveWorkspaceChip"));
    connect(save, &QAbstractButton::clicked, this, [this] { call(m_actions.saveWorkspace); });
    grid->addWidget(save);
}

void StartView::fillFolders() {
    AdaptiveGridLayout* grid = m_grids.value(foldersTitle);
    const QList<QUrl>& folders = m_model->folders();
    const QList<QWidget*> shown = cards(foldersTitle);
    // One more chip than folders, for Recent Places at the end.
    if (!shown.isEmpty() && shown.size() == folders.size() + 1) {
        bool same = true;
        // The URLs alone decide whether the chips stay; colour and symbol are read when a chip is
        // made.
        for (qsizetype i = 0; same && i < folders.size(); ++i)
            same = shown.at(i)->property("folderURL").toUrl() == folders.at(i);
        if (same) return;
    }
    grid->clear();
    const QUrl home = ScriptedRun::home();
    for (const QUrl& url : folders) {
        const std::optional<FolderStyles::Style> style = FolderStyles::style(url);
        // Colour and symbol fall back separately: a folder styled with just a colour keeps the
        // usual folder symbol in that colour.
        QColor tint = Theme::color(Theme::Category::folder);
        if (style)
            if (const std::optional<QColor> color = FolderStyles::color(style->color)) tint = *color;
        const QString symbol = style && style->symbol ? *style->symbol : QStringLiteral("folder.fill");
        auto* chip = new StartChip(StartChip::Style::filled, tint, Symbols::icon(symbol),
                                   Format::folderTitle(url), StartTexts::folderDetail(url, home));
        // The chip has no field for its URL, so the comparison at the top reads it from this
        // property.
        chip->setProperty("folderURL", url);
        connect(chip, &QAbstractButton::clicked, this, [this, url] {
            if (m_actions.openFolder) m_actions.openFolder(url);
        });
        grid->addWidget(chip);
    }
    auto* places = new StartChip(StartChip::Style::filled, StartTexts::rgb(0x0EA5E9),
                                 Symbols::icon(QStringLiteral("clock.arrow.circlepath")), L("Recent Places"),
                                 L("Where you've been, day by day"));
    places->setObjectName(QStringLiteral("StartRecentPlacesChip"));
    places->setToolTip(
        L("The folders you went to and the files you opened or changed, over the last two weeks"));
    // Unlike the other actions, a missing one does not beep here but sends the menu command.
    connect(places, &QAbstractButton::clicked, this, [this] {
        if (m_actions.recentPlaces)
            m_actions.recentPlaces();
        else
            StartPage::showRecentPlaces();
    });
    grid->addWidget(places);
}

void StartView::fillFiles() {
    AdaptiveGridLayout* grid = m_grids.value(filesTitle);
    const QList<StartModel::Recent>& files = m_model->files();
    // Without files the whole block disappears, title included; `section` then returns null for
    // it.
    m_sections.value(filesTitle)->setHidden(files.isEmpty());
    // An entry that has become null counts as a difference and leads to new cards.
    bool same = m_fileCards.size() == files.size();
    for (qsizetype i = 0; same && i < files.size(); ++i)
        same = m_fileCards.at(i) && m_fileCards.at(i)->item() == files.at(i).item;
    if (!same) {
        grid->clear();
        m_fileCards.clear();
        for (const StartModel::Recent& recent : files) {
            auto* card = new FileCard(recent.item);
            const QUrl url = recent.item.url();
            connect(card, &QAbstractButton::clicked, this, [this, url] {
                if (m_actions.openFile) m_actions.openFile(url);
            });
            card->setContextMenuPolicy(Qt::CustomContextMenu);
            // The card is the connection's context, so the handler goes with the card when the
            // grid is cleared.
            connect(card, &QWidget::customContextMenuRequested, card, [this, card, url](const QPoint& at) {
                QMenu menu(card);
                QAction* reveal = menu.addAction(L("Show in Folder"));
                connect(reveal, &QAction::triggered, this, [this, url] {
                    if (m_actions.reveal) m_actions.reveal(url);
                });
                menu.exec(card->mapToGlobal(at));
            });
            grid->addWidget(card);
            m_fileCards.append(card);
        }
    }
    // Also needed when the cards were kept, since a thumbnail usually arrives after its card was
    // made.
    updateThumbnails();
}

// Pairs cards and files by index, which holds because `fillFiles` has just matched the two lists.
// A card that already has a picture is left alone; one whose picture is still missing is tried
// again at the next change.
void StartView::updateThumbnails() {
    const QHash<QString, QImage>& thumbnails = m_model->thumbnails();
    const QList<StartModel::Recent>& files = m_model->files();
    for (qsizetype i = 0; i < files.size() && i < m_fileCards.size(); ++i) {
        FileCard* card = m_fileCards.at(i);
        if (!card || card->hasThumbnail()) continue;
        const auto found = thumbnails.constFind(files.at(i).id);
        if (found != thumbnails.constEnd()) card->setThumbnail(*found);
    }
}

// --- Presenting ---

namespace StartPage {

void showRecentPlaces() {
    sendCommand(QStringLiteral("showRecentPlaces:"));
}

// The functions live on in the view and may be called after the pane is gone, so they hold it as a
// weak pointer. Those that need no pane send a menu command or ask the sidebar's services.
StartActions actionsFor(FolderViewController* pane) {
    QPointer<FolderViewController> weak(pane);
    StartActions actions;
    actions.openFolder = [weak](const QUrl& url) {
        if (!weak) return;
        // The page is hidden first, so the pane is free to show the folder it goes to.
        StartTools::hidePage(weak);
        weak->goTo(url);
    };
    actions.openFile = [weak](const QUrl& url) { FolderViewController::openAfresh(weak, url); };
    actions.reveal = [weak](const QUrl& url) {
        if (!weak) return;
        StartTools::hidePage(weak);
        Reveal::reveal(url, weak);
    };
    actions.organizeDownloads = [] { sendCommand(QStringLiteral("organizeDownloads:")); };
    actions.sizeMap = [weak] {
        if (!weak) return;
        StartTools::hidePage(weak);
        weak->goTo(ScriptedRun::home());
        // The pane is the timer's context, so nothing runs if it is destroyed within the 200 ms.
        // The home folder is asked for first and the view mode follows.
        QTimer::singleShot(200, weak, [weak] {
            if (weak) weak->setViewMode(ViewMode::sizeMap, false);
        });
    };
    actions.sortDownloads = [] {
        // The title has to match one in `StartTools`; without a match the click does nothing.
        const std::optional<StartTools::Tool> inbox = StartTools::tool(QStringLiteral("Downloads Inbox"));
        if (inbox) StartTools::run(*inbox);
    };
    actions.addServer = [] { sendCommand(QStringLiteral("addRemoteServer:")); };
    actions.jump = [] { sendCommand(QStringLiteral("showCommandPalette:")); };
    actions.openWorkspace = [](int index) {
        SidebarWorkspaces* const workspaces = SidebarServices::application().workspaces;
        if (!workspaces) {
            beep();
            return;
        }
        // The list may have become shorter since the chip was made. With three workspaces the
        // indexes 0 to 2 are opened and any other is ignored.
        if (index >= 0 && index < workspaces->names().size()) workspaces->open(index);
    };
    actions.saveWorkspace = [] {
        if (SidebarWorkspaces* const workspaces = SidebarServices::application().workspaces)
            workspaces->saveCurrent();
        else
            beep();
    };
    return actions;
}

void show(FolderViewController* pane) {
    if (!pane || !pane->pages()) return;
    PagePresenter* pages = pane->pages();
    // A start page already showing is kept and its model loaded again, which preserves the view
    // and its thumbnails. An overlay whose model is of another type falls through and gets a new
    // page.
    if (pages->isShowingStart())
        if (const auto model = std::dynamic_pointer_cast<StartModel>(pages->overlay()->model)) {
            model->load();
            return;
        }
    // Model and view are made together; the view shares ownership of the model, so it can read it
    // for as long as it exists.
    auto model = std::make_shared<StartModel>();
    auto* view = new StartView(model, actionsFor(pane));
    pages->present(PaneOverlay::Kind::start(), model, view);
    // Loading comes last: the view is connected by then and receives the first `changed`, which
    // `load` sends before it returns.
    model->load();
}

} // namespace StartPage

} // namespace kestrove
