/*
 * Lets someone write rule lines for a folder and see which files they would move, with a shared
 * model holding the text, plan, status and saved commands. The page's controls hand edits and
 * requests to that model and don't change other widgets themselves. The model's changed signal
 * then runs one full render, which copies its state back into the chips, editor, line checks,
 * preview and footer. A rendering flag, signal blockers and comparisons keep that copying from
 * echoing into the model or moving the text cursor. MoveByRule::show picks the folder, loads a
 * given command and only then opens a window on the new model.
 */
#include "Tools/Organize/MoveByRuleView.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Design/HeaderControls.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "FileCore/NameKey.h"
#include "Library/FlowRow.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "Tools/Organize/MoveByRuleModel.h"
#include "Tools/ToolKit/ReviewList.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QTextCursor>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrove {

namespace {

// Works from the name's extension alone, so the file is never opened and a large or unreadable one
// costs nothing extra. The icon falls back from the exact type to its generic family and then to
// plain text, as a theme may lack the first two.
QIcon iconForName(const QString& name) {
    // Static, so one database serves the icon lookup of every row instead of being set up for each
    // file.
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    return icon;
}

QLabel* label(const QString& text, double points, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::systemFont(points, weight));
    return label;
}

// The shared fixed width makes the controls beside "In", "Rules" and "Add" start at the same x.
// The line checks' left margin in editor() counts on this 44.
QLabel* rowLabel(const QString& text, QWidget* parent) {
    QLabel* result = label(text, 12.5, QFont::Medium, parent);
    result->setFixedWidth(44);
    return result;
}

// Starts from the label's present palette so that its other colour roles stay as they were.
void setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QString files(qsizetype count) {
    return LN("%n file", "%n files", count);
}

QString sizeText(int64_t bytes) {
    return bytes == 0 ? L("Zero bytes") : Format::byteCount(bytes);
}

// Shortens a path inside the home folder to one starting with "~". With home /home/me,
// /home/me/Docs becomes ~/Docs and home itself becomes ~, while /home/melon/Docs stays whole
// because the prefix must end at a slash. A home that is empty or "/" turns the shortening off.
QString homePath(const QUrl& url) {
    const QByteArray path = FileUrl::standardizedPath(FileUrl::path(url));
    const QByteArray home = SupportPaths::home();
    if (!home.isEmpty() && home != "/" && (path == home || path.startsWith(home + '/')))
        return u'~' + FileName::decode(path.mid(home.size()));
    return FileName::decode(path);
}

// A label that shortens its text at the head to fit.
class HeadElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The whole text is kept apart from the shown one, since each resize has to shorten it afresh.
    // Shortening the label's own text() again would never bring back what a narrower width had
    // cut.
    void setFullText(const QString& text) {
        m_full = text;
        setToolTip(DisplayName::tip(text));
        updateText();
    }
    QString fullText() const { return m_full; }
    // A plain QLabel asks for room for its present text, which would stop the layout from
    // squeezing it. A small fixed minimum lets the row shrink so that the text is elided instead.
    QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        updateText();
    }

private:
    // The end of a path names the folder itself, so the start is what gives way. The floor of 20
    // matches the minimum width and covers a label that has no real width yet.
    void updateText() { setText(fontMetrics().elidedText(m_full, Qt::ElideLeft, std::max(20, width()))); }
    QString m_full;
};

} // namespace

// The preview list.

QList<MovePreviewList::Group> MovePreviewList::groups(const MovePlan& plan) {
    QList<Group> result;
    // Maps a standardized folder path to its position in result. Positions stay right when the
    // list grows and reallocates, where pointers would not, but they go stale at the sort and must
    // not be used after it.
    QHash<QByteArray, qsizetype> index;
    for (const MovePlan::Entry& entry : plan.entries) {
        const QUrl folder = FileUrl::parent(entry.target);
        // Standardized, so that two spellings of one folder's path land in the same group. The
        // group keeps the URL from its first entry.
        const QByteArray path = FileUrl::standardizedPath(FileUrl::path(folder));
        auto found = index.constFind(path);
        if (found == index.constEnd()) {
            found = index.insert(path, result.size());
            result.append({folder, {}});
        }
        result[*found].entries.append(entry);
    }
    // Stable, so folders whose keys compare equal stay in the order in which the plan first named
    // them.
    std::stable_sort(result.begin(), result.end(), [](const Group& a, const Group& b) {
        return NameKey(FileName::decode(FileUrl::path(a.folder))) <
               NameKey(FileName::decode(FileUrl::path(b.folder)));
    });
    return result;
}

// The list and the empty message lie on top of each other, and render() decides whether the
// message shows. The model pointer is borrowed, so the model has to outlive the use of this
// widget; the page sees to that with its shared pointer.
MovePreviewList::MovePreviewList(MoveByRuleModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("MovePreviewList"));
    auto* stack = new QStackedLayout(this);
    // StackAll keeps both layers visible at once. The default mode would show just the current
    // one, and render() would have to switch layers instead of hiding the message.
    stack->setStackingMode(QStackedLayout::StackAll);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("MovePreviewTree"));
    m_tree->setColumnCount(3);
    m_tree->setHeaderHidden(true);
    // Folder headings and file rows are all top-level items, so there is nothing to expand and no
    // need for the branch column.
    m_tree->setRootIsDecorated(false);
    m_tree->setItemsExpandable(false);
    // The view takes one row's height for the whole list, which keeps long plans quick to lay out.
    // Headings and files therefore need to stay equally tall.
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setTextElideMode(Qt::ElideMiddle);
    m_tree->setIconSize(QSize(16, 16));
    // Spare width goes to the name column. Stretching the last section as well would pull the size
    // column out of its fixed width.
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tree->header()->setSectionResizeMode(2, QHeaderView::Fixed);
    m_tree->setColumnWidth(2, 80);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, &MovePreviewList::openMenu);

    m_emptyBox = new QWidget(this);
    // The message lies above the tree, so without this it would swallow clicks and scrolling meant
    // for the rows beneath.
    m_emptyBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* empty = new QVBoxLayout(m_emptyBox);
    empty->setSpacing(8);
    empty->addStretch(1);
    auto* tray = new QLabel(m_emptyBox);
    tray->setPixmap(Symbols::icon(QStringLiteral("tray")).pixmap(30, 30));
    tray->setAlignment(Qt::AlignCenter);
    empty->addWidget(tray);
    m_empty = label(QString(), 13, QFont::Normal, m_emptyBox);
    m_empty->setObjectName(QStringLiteral("MovePreviewEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    useSecondaryText(m_empty);
    empty->addWidget(m_empty);
    empty->addStretch(1);
    stack->addWidget(m_emptyBox);
    stack->addWidget(m_tree);
    stack->setCurrentWidget(m_emptyBox);
}

// Refreshes the message every time but rebuilds the rows only when something they show has
// changed. This matters because the page calls it on each model change, even one that touches just
// the name field.
void MovePreviewList::render() {
    // Points into the model's optional plan, so it is good only for this call and must not be
    // stored.
    const MovePlan* plan = m_model->plan ? &*m_model->plan : nullptr;
    const bool nothing = !plan || plan->entries.isEmpty();
    // While work is under way the message stays hidden, so that "nothing fits" isn't claimed
    // before the answer is known.
    m_emptyBox->setVisible(nothing && !m_model->working);
    if (m_model->text().isEmpty())
        m_empty->setText(L("The files that would move show here."));
    else
        m_empty->setText(QStringLiteral("Nothing in \u201C") + FileUrl::lastComponent(m_model->folder()) +
                         QStringLiteral("\u201D fits."));
    // The rows are built again only for another plan.
    const QList<MovePlan::Entry> entries = plan ? plan->entries : QList<MovePlan::Entry>();
    // Missing folders and the page's folder count too, since they decide the "new folder" and
    // "from" texts even when the entries are equal. Leaving early keeps the selection and scroll
    // position. m_built forces the first build, when empty data would otherwise match the empty
    // defaults.
    if (m_built && entries == m_shownEntries && m_model->missingFolders == m_shownMissing &&
        m_model->folder() == m_shownFolder)
        return;
    m_built = true;
    m_shownEntries = entries;
    m_shownMissing = m_model->missingFolders;
    m_shownFolder = m_model->folder();
    m_tree->clear();
    if (!plan) return;
    const QByteArray pageFolder = FileUrl::standardizedPath(FileUrl::path(m_model->folder()));
    QFont header = Theme::systemFont(12.5, QFont::DemiBold);
    for (const Group& group : groups(*plan)) {
        auto* section = new QTreeWidgetItem(m_tree);
        // Enabled but not selectable, so a heading can't become the selected row.
        section->setFlags(Qt::ItemIsEnabled);
        section->setIcon(0, Symbols::icon(QStringLiteral("folder.fill")));
        section->setText(0, m_model->show(group.folder));
        section->setFont(0, header);
        // No source is stored on a heading; openMenu() relies on this to tell it from a file row.
        section->setData(0, Qt::UserRole, QVariant());
        if (m_model->missingFolders.contains(FileUrl::standardizedPath(FileUrl::path(group.folder))))
            section->setText(1, L("new folder"));
        section->setText(2, files(group.entries.size()));
        section->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        for (int column = 0; column < 3; ++column)
            section->setBackground(column, Theme::panel());
        section->setForeground(1, Theme::secondaryText());
        section->setForeground(2, Theme::secondaryText());
        for (const MovePlan::Entry& entry : group.entries) {
            auto* row = new QTreeWidgetItem(m_tree);
            const QString name = FileUrl::lastComponent(entry.source);
            row->setIcon(0, iconForName(name));
            QString shown = name;
            if (entry.renamed())
                shown += QStringLiteral("   as \u201C") + FileUrl::lastComponent(entry.target) +
                         QStringLiteral("\u201D, as that name is taken");
            row->setText(0, shown);
            row->setToolTip(0, DisplayName::tip(DisplayName::visible(shown)));
            // The context menu reads the source back from here, not from the shown text, which may
            // carry the "as" note for a renamed file.
            row->setData(0, Qt::UserRole, entry.source);
            const QUrl from = FileUrl::parent(entry.source);
            const QString fromText = m_model->show(from);
            // The origin is named only for files from another folder than the page's own, as
            // happens with subfolders included. For a file lying directly in that folder the
            // column stays blank.
            if (FileUrl::standardizedPath(FileUrl::path(from)) != pageFolder && !fromText.isEmpty())
                row->setText(1, L("from %1", fromText));
            row->setForeground(1, Theme::tertiaryText());
            row->setText(2, sizeText(entry.bytes));
            row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
            row->setForeground(2, Theme::secondaryText());
        }
    }
}

// Finds the row under the pointer and offers its actions for file rows only; blank space and
// folder headings give no menu.
void MovePreviewList::openMenu(const QPoint& at) {
    QTreeWidgetItem* item = m_tree->itemAt(at);
    if (!item) return;
    const QUrl source = item->data(0, Qt::UserRole).toUrl();
    if (source.isEmpty()) return;
    QMenu menu(this);
    // The actions hold their own copy of the URL. The menu runs a nested event loop in which a
    // render may clear the tree, so the item must not be touched once exec() has begun.
    connect(menu.addAction(L("Show in Kestrove")), &QAction::triggered, this,
            [source] { Reveal::reveal(source, nullptr); });
    connect(menu.addAction(L("Quick Look")), &QAction::triggered, this,
            [source] { ToolQuickLook::show({source}); });
    // The request's position is in viewport coordinates, so it is the viewport and not the tree
    // that maps it to the screen.
    menu.exec(m_tree->viewport()->mapToGlobal(at));
}

// The page.

QString MoveByRuleView::countText(const MovePlan* plan, const QString& text) {
    if (plan && !plan->entries.isEmpty()) {
        int64_t bytes = 0;
        for (const MovePlan::Entry& entry : plan->entries)
            bytes += entry.bytes;
        return files(plan->entries.size()) + QStringLiteral(" \u00B7 ") + sizeText(bytes) +
               QStringLiteral(" will move.");
    }
    return text.isEmpty() ? L("Type a rule or add one to see what would move.")
                          : L("No files here fit these rules.");
}

// Gives "Move" for 0, "Move 1 File" for 1 and "Move 3 Files" for 3, so the disabled button doesn't
// offer to move zero files.
QString MoveByRuleView::moveTitle(qsizetype count) {
    if (count == 0) return L("Move");
    return LN("Move %n File", "Move %n Files", count);
}

// Builds every part before the first render(), which writes to the widgets of the editor, preview
// and footer without checking them for null. A new widget that render() uses has to be made before
// that call.
MoveByRuleView::MoveByRuleView(std::shared_ptr<MoveByRuleModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)) {
    setObjectName(QStringLiteral("MoveByRuleView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 4, 20, 14);
    column->setSpacing(14);
    m_header =
        new ToolHeader(L("Move by Rule"),
                       L("Say which files go where, one rule a line. You see exactly what will move before "
                         "anything does, and one Undo puts it all back."),
                       this);
    column->addWidget(m_header);

    // The saved commands as chips.
    m_savedRow = new QWidget(this);
    m_savedRow->setObjectName(QStringLiteral("MoveByRuleSaved"));
    auto* savedLayout = new QHBoxLayout(m_savedRow);
    savedLayout->setContentsMargins(0, 0, 0, 0);
    savedLayout->setSpacing(8);
    QLabel* savedTitle = label(L("Saved"), 12.5, QFont::Medium, m_savedRow);
    useSecondaryText(savedTitle);
    savedLayout->addWidget(savedTitle);
    // The chips sit in a scroll area without bars so that a long row of saved commands is cut off
    // at the edge rather than forcing the page wider.
    auto* scroll = new QScrollArea(m_savedRow);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* chips = new QWidget(scroll);
    m_chipsLayout = new QHBoxLayout(chips);
    m_chipsLayout->setContentsMargins(0, 0, 0, 0);
    m_chipsLayout->setSpacing(6);
    scroll->setWidget(chips);
    scroll->setFixedHeight(30);
    savedLayout->addWidget(scroll, 1);
    column->addWidget(m_savedRow);

    column->addWidget(editor());
    m_preview = new MovePreviewList(m_model.get(), this);
    column->addWidget(m_preview, 1);
    column->addWidget(footer());

    connect(m_model.get(), &MoveByRuleModel::changed, this, &MoveByRuleView::render);
    render();
}

// The model can outlive the page, as MoveByRule::current() also holds it. Cutting the connection
// first means that no change signal can start a render while the members are being torn down.
MoveByRuleView::~MoveByRuleView() {
    disconnect(m_model.get(), nullptr, this, nullptr);
}

// Makes the card with the folder, rule text, rule builder and line checks, and wires its controls
// to the model. The values are left blank here, since render() fills them in.
QWidget* MoveByRuleView::editor() {
    auto* card = new PageCard(14, this);
    QVBoxLayout* rows = card->content();
    rows->setSpacing(10);

    auto* in = new QHBoxLayout;
    in->setSpacing(8);
    in->addWidget(rowLabel(L("In"), card));
    m_folderIcon = new QLabel(card);
    m_folderIcon->setPixmap(QIcon::fromTheme(QStringLiteral("folder")).pixmap(16, 16));
    in->addWidget(m_folderIcon);
    auto* folder = new HeadElidedLabel(card);
    folder->setFont(Theme::systemFont(13));
    folder->setObjectName(QStringLiteral("MoveByRuleFolder"));
    // Stored as a plain QLabel because the eliding class is private to this file. render() casts
    // it back without a check, so this field must always hold a HeadElidedLabel.
    m_folderLabel = folder;
    in->addWidget(m_folderLabel, 1);
    auto* choose = new QPushButton(L("Choose…"), card);
    choose->setObjectName(QStringLiteral("MoveByRuleChoose"));
    in->addWidget(choose);
    in->addStretch(0);
    m_deep = new QCheckBox(L("Include subfolders"), card);
    m_deep->setObjectName(QStringLiteral("MoveByRuleDeep"));
    in->addWidget(m_deep);
    rows->addLayout(in);

    auto* rules = new QHBoxLayout;
    rules->setSpacing(8);
    QLabel* rulesLabel = rowLabel(L("Rules"), card);
    rulesLabel->setContentsMargins(0, 5, 0, 0);
    rules->addWidget(rulesLabel, 0, Qt::AlignTop);
    m_rules = new QPlainTextEdit(card);
    m_rules->setObjectName(QStringLiteral("MoveByRuleRules"));
    m_rules->setFont(Theme::systemFont(13));
    m_rules->setFixedHeight(70);
    // Tab moves on to the next control, so the keyboard can leave the editor; a tab character
    // can't be typed into a rule.
    m_rules->setTabChangesFocus(true);
    m_rules->setPlaceholderText(
        QStringLiteral("pdfs \u2192 Invoices\nscreenshots older than 30 days \u2192 Archive"));
    rules->addWidget(m_rules, 1);
    rows->addLayout(rules);

    // The parts of a rule wrap onto another line when the card is narrow;
    // the arrow stays with the folder it points to.
    auto* add = new QHBoxLayout;
    add->setSpacing(8);
    add->addWidget(rowLabel(L("Add"), card), 0, Qt::AlignTop);
    auto* parts = new FlowRow(nullptr, 8);
    add->addLayout(parts, 1);
    m_which = new QComboBox(card);
    m_which->setObjectName(QStringLiteral("MoveByRuleWhich"));
    // Each choice carries its untranslated value as item data. The handlers and render() go by
    // that value, so the shown titles can be translated freely.
    for (const auto& [value, title] : MoveByRuleModel::whichChoices())
        m_which->addItem(L(title.toUtf8().constData()), value);
    parts->addWidget(m_which);
    m_age = new QComboBox(card);
    m_age->setObjectName(QStringLiteral("MoveByRuleAge"));
    for (const auto& [value, title] : MoveByRuleModel::ages())
        m_age->addItem(L(title.toUtf8().constData()), value);
    parts->addWidget(m_age);
    auto* toFolder = new QWidget(card);
    auto* toFolderRow = new QHBoxLayout(toFolder);
    toFolderRow->setContentsMargins(0, 0, 0, 0);
    toFolderRow->setSpacing(8);
    auto* arrow = new QLabel(toFolder);
    arrow->setPixmap(Symbols::icon(QStringLiteral("arrow.right")).pixmap(14, 14));
    toFolderRow->addWidget(arrow);
    m_dest = new QLineEdit(toFolder);
    m_dest->setObjectName(QStringLiteral("MoveByRuleDestination"));
    m_dest->setPlaceholderText(L("Folder, like Invoices"));
    m_dest->setFixedWidth(220);
    toFolderRow->addWidget(m_dest);
    parts->addWidget(toFolder);
    m_addRule = new QPushButton(L("Add Rule"), card);
    m_addRule->setObjectName(QStringLiteral("MoveByRuleAddRule"));
    parts->addWidget(m_addRule);
    rows->addLayout(add);

    m_checks = new QWidget(card);
    m_checks->setObjectName(QStringLiteral("MoveByRuleChecks"));
    m_checksLayout = new QVBoxLayout(m_checks);
    // The inset is the 44 of the row label plus the 8 of spacing, which puts the checks right
    // under the rule editor.
    m_checksLayout->setContentsMargins(52, 0, 0, 0);
    m_checksLayout->setSpacing(3);
    rows->addWidget(m_checks);

    connect(choose, &QPushButton::clicked, this, [this] { m_model->chooseFolder(); });
    // Ticks set by render() are kept out here, so only a person's click reaches setDeep().
    connect(m_deep, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_rendering) m_model->setDeep(on);
    });
    // The comparison drops signals that bring no new text, such as those for a change of
    // formatting, so the model isn't asked to plan the same rules again.
    connect(m_rules, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_rendering && m_rules->toPlainText() != m_model->text())
            m_model->setText(m_rules->toPlainText());
    });
    // activated comes only from a person's choice, not from setCurrentIndex(), so this handler
    // needs no rendering check. The same holds for textEdited and setText() on the line fields.
    connect(m_which, &QComboBox::activated, this,
            [this] { m_model->set(m_model->buildWhich, m_which->currentData().toString()); });
    connect(m_age, &QComboBox::activated, this,
            [this] { m_model->set(m_model->buildAge, m_age->currentData().toString()); });
    connect(m_dest, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->set(m_model->buildDest, text); });
    connect(m_dest, &QLineEdit::returnPressed, this, [this] { m_model->addBuiltRule(); });
    connect(m_addRule, &QPushButton::clicked, this, [this] { m_model->addBuiltRule(); });
    return card;
}

// Lays out the status side and the saving side in one row. Both forms of saving, the name field
// with its two buttons and the single save button, exist from the start, and render() shows one or
// the other.
QWidget* MoveByRuleView::footer() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_statusIcon = new QLabel(bar);
    m_statusIcon->setPixmap(Symbols::icon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(14, 14));
    row->addWidget(m_statusIcon);
    m_status = label(QString(), 12.5, QFont::Normal, bar);
    m_status->setObjectName(QStringLiteral("MoveByRuleStatus"));
    row->addWidget(m_status);
    m_busy = new QProgressBar(bar);
    // An empty range turns the bar into a moving busy sign, as the length of the work isn't known.
    m_busy->setRange(0, 0);
    m_busy->setFixedWidth(60);
    m_busy->setTextVisible(false);
    row->addWidget(m_busy);
    row->addStretch(1);

    m_name = new QLineEdit(bar);
    m_name->setObjectName(QStringLiteral("MoveByRuleName"));
    m_name->setPlaceholderText(L("Name, like Tidy Downloads"));
    m_name->setFixedWidth(200);
    row->addWidget(m_name);
    m_nameCancel = new QPushButton(L("Cancel"), bar);
    m_nameCancel->setObjectName(QStringLiteral("MoveByRuleNameCancel"));
    row->addWidget(m_nameCancel);
    m_nameSave = new QPushButton(L("Save"), bar);
    m_nameSave->setObjectName(QStringLiteral("MoveByRuleNameSave"));
    row->addWidget(m_nameSave);
    m_save = new QPushButton(bar);
    m_save->setObjectName(QStringLiteral("MoveByRuleSave"));
    m_save->setToolTip(L("Keep this command to run again from here or Tools \u203A Saved Moves"));
    row->addWidget(m_save);
    m_move = new QPushButton(L("Move"), bar);
    m_move->setObjectName(QStringLiteral("MoveByRuleMove"));
    m_move->setDefault(true);
    row->addWidget(m_move);

    connect(m_name, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->set(m_model->saveName, text); });
    connect(m_name, &QLineEdit::returnPressed, this, [this] { m_model->save(); });
    connect(m_nameSave, &QPushButton::clicked, this, [this] { m_model->save(); });
    connect(m_nameCancel, &QPushButton::clicked, this, [this] { m_model->set(m_model->naming, false); });
    // A loaded command already has a name and is saved at once. Otherwise this only switches
    // naming on, and the next render shows the name field whose Save or Return does the saving.
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (m_model->loaded)
            m_model->save();
        else
            m_model->set(m_model->naming, true);
    });
    connect(m_move, &QPushButton::clicked, this, [this] { m_model->apply(); });
    return bar;
}

QStringList MoveByRuleView::lineChecks() const {
    QStringList texts;
    for (QLabel* text : m_checkTexts)
        texts << text->text();
    return texts;
}

// Rebuilds the chips only when the saved commands or the loaded one differ from what is shown.
// Keeping them otherwise spares flicker and lost focus while rules are being typed.
void MoveByRuleView::renderSaved() {
    // Everything a chip shows goes into the key. With command A saved and none loaded it starts
    // "|A|", and loading A makes it "A|A|", so the highlight is redrawn though the list is the
    // same. A new detail on the chips has to be added here too.
    QString key = m_model->loaded ? m_model->loaded->id.toString() : QString();
    for (const MoveCommand& command : m_model->saved)
        key += u'|' + command.id.toString() + u'|' + command.name + u'|' + command.text;
    m_savedRow->setVisible(!m_model->saved.isEmpty());
    if (key == m_savedKey) return;
    m_savedKey = key;
    m_chipButtons.clear();
    m_forgetButtons.clear();
    while (QLayoutItem* item = m_chipsLayout->takeAt(0)) {
        // A click on a chip can lead to this rebuild from inside that button's own signal.
        // Deleting later lets the signal finish before its sender goes; the layout item belongs to
        // no one after takeAt() and is freed at once.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    for (const MoveCommand& command : m_model->saved) {
        const bool isLoaded = m_model->loaded && m_model->loaded->id == command.id;
        auto* chip = new QWidget(m_chipsLayout->parentWidget());
        chip->setObjectName(QStringLiteral("MoveByRuleChip"));
        // Without this the chip wouldn't paint its own background, and the palette colour that
        // marks the loaded command would not show.
        chip->setAutoFillBackground(true);
        QPalette palette = chip->palette();
        palette.setColor(QPalette::Window, isLoaded ? Theme::accentSoft() : Theme::chip());
        chip->setPalette(palette);
        chip->setToolTip(DisplayName::tip(command.lines().join(u'\n')));
        auto* layout = new QHBoxLayout(chip);
        layout->setContentsMargins(10, 4, 10, 4);
        layout->setSpacing(4);
        auto* open = new QPushButton(Symbols::icon(QStringLiteral("arrow.triangle.turn.up.right.diamond")),
                                     command.name, chip);
        open->setFlat(true);
        open->setFont(Theme::systemFont(12.5, isLoaded ? QFont::DemiBold : QFont::Normal));
        auto* forget = new QPushButton(Symbols::icon(QStringLiteral("xmark")), QString(), chip);
        forget->setFlat(true);
        forget->setToolTip(DisplayName::tip(QStringLiteral("Forget \u201C") +
                                            DisplayName::visible(command.name) + QStringLiteral("\u201D")));
        layout->addWidget(open);
        layout->addWidget(forget);
        // Both handlers capture a copy of the command, since the model's saved list may change or
        // be emptied while the chip lives on.
        connect(open, &QPushButton::clicked, this, [this, command] { m_model->load(command); });
        connect(forget, &QPushButton::clicked, this, [this, command] { m_model->deleteCommand(command); });
        m_chipButtons << open;
        m_forgetButtons << forget;
        m_chipsLayout->addWidget(chip);
    }
    m_chipsLayout->addStretch(1);
}

// Builds one row for each rule in the plan, in line order: a red one for a line that couldn't be
// read, or the rule's files, folder and count. With no plan or no rules the whole block is hidden.
void MoveByRuleView::renderChecks() {
    // Only the rows themselves are deleted, as each takes its labels with it. A recursive search
    // would list those labels as well and delete them twice. The text pointers go stale here,
    // hence the clear that follows.
    qDeleteAll(m_checks->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    m_checkTexts.clear();
    const bool shown = m_model->plan && !m_model->plan->rules.isEmpty();
    m_checks->setVisible(shown);
    if (!shown) return;
    const MovePlan& plan = *m_model->plan;
    // A throwaway command is used to split the text, so the lines come from the same lines() that
    // saved commands use.
    MoveCommand current;
    current.text = m_model->text();
    const QStringList lines = current.lines();
    const QColor red = PageNotice::color(PageNotice::Tone::bad);
    for (qsizetype i = 0; i < plan.rules.size(); ++i) {
        auto* row = new QWidget(m_checks);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto* symbol = new QLabel(row);
        auto* text = label(QString(), 12, QFont::Normal, row);
        text->setObjectName(QStringLiteral("MoveByRuleCheck"));
        const std::optional<MoveLine>& rule = plan.rules[i];
        if (!rule) {
            symbol->setPixmap(Symbols::icon(QStringLiteral("xmark.circle.fill")).pixmap(13, 13));
            // The plan and the present text are separate pieces of state, so the index is checked;
            // a rule with no matching line is quoted as empty.
            text->setText(QStringLiteral("\u201C") + (i < lines.size() ? lines[i] : QString()) +
                          QStringLiteral("\u201D isn't clear. Say which files, then \u2192 and a folder."));
            setColor(text, red);
        } else {
            symbol->setPixmap(HeaderPalette::tinted(Symbols::icon(QStringLiteral("checkmark.circle.fill")),
                                                    PageNotice::color(PageNotice::Tone::good), 13,
                                                    devicePixelRatioF()));
            qsizetype count = 0;
            for (const MovePlan::Entry& entry : plan.entries)
                if (entry.line == i) ++count;
            text->setText(L("%1 \u2192 %2  \u00B7 %3", rule->which.isEmpty() ? L("Any file") : rule->which,
                            m_model->show(rule->destination), files(count)));
        }
        layout->addWidget(symbol);
        layout->addWidget(text, 1);
        m_checksLayout->addWidget(row);
        m_checkTexts << text;
    }
}

// Copies the whole model into the page, whatever it was that changed. The flag stops nested calls
// and mutes the editor's handlers. It is cleared only on the last line, so an early return added
// in between would leave the page frozen.
void MoveByRuleView::render() {
    if (m_rendering) return;
    m_rendering = true;
    MoveByRuleModel& model = *m_model;
    renderSaved();

    static_cast<HeadElidedLabel*>(m_folderLabel)->setFullText(homePath(model.folder()));
    {
        const QSignalBlocker block(m_deep);
        m_deep->setChecked(model.deep());
    }
    // Text that came from the editor already matches and is left alone; setting it again would
    // move the cursor and drop the undo history. Text from elsewhere, such as a loaded command,
    // replaces it with the cursor put at the end.
    if (m_rules->toPlainText() != model.text()) {
        const QSignalBlocker block(m_rules);
        m_rules->setPlainText(model.text());
        QTextCursor end = m_rules->textCursor();
        end.movePosition(QTextCursor::End);
        m_rules->setTextCursor(end);
    }
    // findData() gives -1 for a value not in the list, which would leave the picker blank; the
    // maximum turns that into 0, the first choice.
    m_which->setCurrentIndex(std::max(0, m_which->findData(model.buildWhich)));
    m_age->setCurrentIndex(std::max(0, m_age->findData(model.buildAge)));
    // Set only when different, because setText() sends the cursor to the end and would disturb
    // typing in the middle of the field. The name field below is treated the same way.
    if (m_dest->text() != model.buildDest) m_dest->setText(model.buildDest);
    m_addRule->setEnabled(!model.buildDest.trimmed().isEmpty());
    renderChecks();
    m_preview->render();

    // The footer.
    const bool unclear = model.hasUnclearLine();
    const MovePlan* plan = model.plan ? &*model.plan : nullptr;
    const qsizetype count = plan ? plan->entries.size() : 0;
    // The footer has one place for news, filled in this order: the model's status, an unclear
    // line, the busy sign, the count. The warning icon belongs to the unclear line alone, so a
    // status hides it too.
    m_statusIcon->setVisible(model.status.isEmpty() && unclear);
    m_busy->setVisible(false);
    m_status->setVisible(true);
    if (!model.status.isEmpty()) {
        m_status->setText(model.status);
        setColor(m_status, Theme::secondaryText());
    } else if (unclear) {
        m_status->setText(L("Fix the line in red to move."));
        setColor(m_status, PageNotice::color(PageNotice::Tone::bad));
    } else if (model.working) {
        m_status->setVisible(false);
        m_busy->setVisible(true);
    } else {
        m_status->setText(countText(plan, model.text()));
        setColor(m_status, Theme::secondaryText());
    }
    m_name->setVisible(model.naming);
    m_nameCancel->setVisible(model.naming);
    m_nameSave->setVisible(model.naming);
    m_save->setVisible(!model.naming);
    if (m_name->text() != model.saveName) m_name->setText(model.saveName);
    m_nameSave->setEnabled(!model.saveName.trimmed().isEmpty());
    m_save->setText(model.loaded ? L("Save Changes") : L("Save This…"));
    // There must be at least one rule line and none that is unclear, so a command that can't be
    // read isn't saved from this button.
    m_save->setEnabled(!model.command().lines().isEmpty() && !unclear);
    m_move->setText(moveTitle(count));
    // The old plan's count may still stand in the title while a new plan is being worked out, so
    // the button stays off until that is done. One unclear line also blocks it, even if the other
    // rules found files.
    m_move->setEnabled(count > 0 && !model.working && !unclear);
    m_rendering = false;
}

// Opening the page.

std::shared_ptr<MoveByRuleModel>& MoveByRule::current() {
    static std::shared_ptr<MoveByRuleModel> model;
    return model;
}

// The starting folder is the given command's, else that of the target file pane, else home. The
// new model is also returned, so the caller can go on working with it.
std::shared_ptr<MoveByRuleModel> MoveByRule::show(const std::optional<MoveCommand>& command) {
    QUrl folder;
    if (command) {
        QByteArray path = FileName::encode(command->folder);
        // Only a leading "~" that stands alone or before a slash means home: ~/Docs drops its
        // first character and becomes home plus /Docs. A folder called ~old is left as it is.
        if (path == "~" || path.startsWith("~/")) path = SupportPaths::home() + path.mid(1);
        folder = FileUrl::fromPath(path, true);
    } else if (FolderViewController* pane = ToolWindow::target()) {
        folder = pane->session().localURL();
    } else {
        folder = FileUrl::fromPath(SupportPaths::home(), true);
    }
    auto model = std::make_shared<MoveByRuleModel>(folder);
    // Loaded before the window is made, so the page's first render already shows the command's
    // rules.
    if (command) model->load(*command);
    current() = model;
    // A page keeps the model it was built with, so an open one can't be pointed at the new model;
    // it is closed and another is made.
    ToolWindow::close(identifier);
    // The factory shares ownership of the model, which therefore stays valid whenever the page is
    // built from it.
    ToolWindow::show(identifier, L("Move by Rule"), QSize(), nullptr,
                     [model] { return static_cast<QWidget*>(new MoveByRuleView(model)); });
    return model;
}

} // namespace kestrove
