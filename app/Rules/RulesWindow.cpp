/*
 * Shows the folder rules as a list beside an editor and keeps both in step with one working copy,
 * m_rules, taken from the runner once its rules are loaded. An edit travels from the editor
 * through a binding into m_rules; changed() then hands the whole list to the runner and redraws
 * the rows. Adding, selecting and removing set m_rules or m_selection first and call refreshList()
 * and refreshRight() afterwards, because those two redraw the panes from that state. Previews are
 * worked out on worker pools, and a generation counter drops answers that a newer request has
 * overtaken.
 */
#include "Rules/RulesWindow.h"

#include "Design/Modal.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "FileOps/Rules/RuleText.h"
#include "Operations/RulesRunner.h"
#include "Rules/RuleEditor.h"
#include "Rules/RuleRows.h"
#include "Rules/RulesLogView.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrove {

namespace {

using Condition = Rule::Condition;
using Action = Rule::Action;

// The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it holds 14 by
// 14 pixels, while the circle is still drawn as 7 by 7. Setting the ratio before the painter opens
// is what makes that scaling apply.
QPixmap dot(bool green) {
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(7, 7) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(green ? QColor(0x34C759) : QColor(0x8E8E93));
    p.drawEllipse(QRectF(0, 0, 7, 7));
    return pixmap;
}

// Builds a template's rule switched on, so it is already enabled when add() saves it.
Rule made(const QString& name, const QString& folder, QList<Condition> conditions, QList<Action> actions) {
    return Rule(name, folder, true, std::move(conditions), std::move(actions));
}

} // namespace

// --- RuleRowView ---

RuleRowView::RuleRowView(const Rule& rule, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 5, 8, 5);
    column->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    m_dot = new QLabel;
    m_dot->setFixedSize(7, 7);
    line->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_name = new QLabel;
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    line->addWidget(m_name, 1, Qt::AlignVCenter);
    column->addLayout(line);
    m_folder = new QLabel;
    m_folder->setFont(Theme::systemFont(10));
    useSecondaryText(m_folder);
    column->addWidget(m_folder);
    m_problem = new QLabel;
    m_problem->setObjectName(QStringLiteral("RuleRowProblem"));
    m_problem->setFont(Theme::systemFont(10));
    m_problem->setWordWrap(true);
    QPalette red = m_problem->palette();
    red.setColor(QPalette::WindowText, QColor(0xFF3B30));
    red.setColor(QPalette::Text, QColor(0xFF3B30)); // the role it draws with in the list
    m_problem->setPalette(red);
    m_problem->hide();
    column->addWidget(m_problem);
    // Comes last because display() writes into all four labels made above.
    display(rule);
}

// Can be called again and again on the same row: each call sets every label afresh, so a problem
// that no longer holds is cleared and its label hidden.
void RuleRowView::display(const Rule& rule, const std::optional<QString>& lastProblem) {
    m_green = rule.enabled;
    m_dot->setPixmap(dot(m_green));
    m_name->setText(rule.name);
    m_folder->setText(RuleText::abbreviatingHome(rule.folder));
    QString problem;
    // Only the first unavailable action is named, to keep the row short; later ones show up once
    // that one is gone.
    for (const Action& action : rule.actions)
        if (!action.isAvailable()) {
            problem = L("Can't %1 on this computer.", action.summary());
            break;
        }
    // An action that can't be carried out takes precedence over the last run's failure, which
    // shows only when every action is available.
    if (problem.isEmpty() && lastProblem) problem = *lastProblem;
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
}

// --- RulesView ---

QList<RulesView::Template> RulesView::templates() {
    // Each entry holds a function rather than a finished rule, so the rule and its home folder
    // paths are built anew at every choice and two picks of one template don't share a rule.
    return {
        {QStringLiteral("Blank rule"),
         [] {
             return made(QStringLiteral("New Rule"), RuleKinds::home() + QStringLiteral("/Downloads"),
                         {Condition::nameContains(QString())}, {Action::addTag(QStringLiteral("Blue"))});
         }},
        {QStringLiteral("Invoices → Documents/Invoices"),
         [] {
             const QString home = RuleKinds::home();
             return made(QStringLiteral("Invoices"), home + QStringLiteral("/Downloads"),
                         {Condition::nameContains(QStringLiteral("invoice")),
                          Condition::kindIs(SearchQuery::Kind::pdf)},
                         {Action::rename(QStringLiteral("{created:yyyy-MM} {name}")),
                          Action::moveTo(home + QStringLiteral("/Documents/Invoices"))});
         }},
        {QStringLiteral("Screenshots → Pictures/Screenshots by month"),
         [] {
             const QString home = RuleKinds::home();
             return made(QStringLiteral("Screenshots"), home + QStringLiteral("/Desktop"),
                         {Condition::kindIs(SearchQuery::Kind::screenshot)},
                         {Action::moveTo(home + QStringLiteral("/Pictures/Screenshots"))});
         }},
        {QStringLiteral("Old installers → Trash"),
         [] {
             return made(QStringLiteral("Old installers"), RuleKinds::home() + QStringLiteral("/Downloads"),
                         {Condition::extensionIs({QStringLiteral("dmg"), QStringLiteral("pkg")}),
                          Condition::olderThanDays(14)},
                         {Action::trash()});
         }},
        {QStringLiteral("HEIC photos → JPEG copy"),
         [] {
             return made(QStringLiteral("HEIC to JPEG"), RuleKinds::home() + QStringLiteral("/Downloads"),
                         {Condition::extensionIs({QStringLiteral("heic")})},
                         {Action::convertImage(QStringLiteral("jpeg"))});
         }},
    };
}

RulesView::RulesView(RulesRunner& runner, QWidget* parent) : QWidget(parent), m_runner(runner) {
    setObjectName(QStringLiteral("RulesView"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    outer->addWidget(split);

    auto* left = new QWidget;
    left->setMinimumWidth(220);
    auto* leftBox = new QVBoxLayout(left);
    leftBox->setContentsMargins(0, 0, 0, 0);
    leftBox->setSpacing(0);
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("RulesList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    leftBox->addWidget(m_list, 1);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 8);
    m_add = new QToolButton;
    m_add->setObjectName(QStringLiteral("RulesAdd"));
    m_add->setText(L("Add Rule"));
    m_add->setPopupMode(QToolButton::InstantPopup);
    m_addMenu = new QMenu(m_add);
    const QList<Template> choices = templates();
    for (int i = 0; i < choices.size(); ++i) {
        // Sets the blank rule at index 0 apart from the ready-made ones after it.
        if (i == 1) m_addMenu->addSeparator();
        // Copied out of the list because the menu action outlives `choices`, which ends with this
        // constructor.
        const std::function<Rule()> make = choices[i].make;
        m_addMenu->addAction(choices[i].title, this, [this, make] { add(make()); });
    }
    m_add->setMenu(m_addMenu);
    bar->addWidget(m_add, 0, Qt::AlignVCenter);
    m_remove = new QPushButton(L("Remove"));
    m_remove->setObjectName(QStringLiteral("RulesRemove"));
    bar->addWidget(m_remove, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    m_logButton = new QPushButton(L("Log"));
    m_logButton->setObjectName(QStringLiteral("RulesLog"));
    bar->addWidget(m_logButton, 0, Qt::AlignVCenter);
    leftBox->addLayout(bar);
    split->addWidget(left);

    auto* right = new QWidget;
    m_right = new QVBoxLayout(right);
    m_right->setContentsMargins(0, 0, 0, 0);
    m_welcome = new QWidget;
    m_welcome->setObjectName(QStringLiteral("RulesWelcome"));
    auto* welcomeBox = new QVBoxLayout(m_welcome);
    welcomeBox->setSpacing(8);
    welcomeBox->addStretch(1);
    auto* symbol = new QLabel;
    symbol->setPixmap(Symbols::icon(QStringLiteral("wand.and.stars")).pixmap(36, 36));
    welcomeBox->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* headline = new QLabel(L("Rules tidy folders for you."));
    headline->setFont(Theme::systemFont(13, QFont::DemiBold));
    welcomeBox->addWidget(headline, 0, Qt::AlignHCenter);
    auto* explanation = new QLabel(L("Add a rule, or start from a template. Files are only changed when they "
                                     "arrive, and every change can be undone."));
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignHCenter);
    // At most 320 wide and narrower with the pane, centred between two
    // stretches (a wrapped label placed by alignment would be given the
    // height of its one-line width and lose its last lines).
    explanation->setMaximumWidth(320);
    useSecondaryText(explanation);
    auto* explanationRow = new QHBoxLayout;
    explanationRow->setContentsMargins(12, 0, 12, 0);
    explanationRow->addStretch(1);
    // The large factor lets the label take nearly all the width until it reaches its maximum. In a
    // pane 600 wide, 576 remain inside the margins: the label gets 320 and each stretch about 128.
    explanationRow->addWidget(explanation, 1000);
    explanationRow->addStretch(1);
    welcomeBox->addLayout(explanationRow);
    welcomeBox->addStretch(1);
    m_right->addWidget(m_welcome);
    m_reading = new QLabel(L("Reading the rules…"));
    m_reading->setObjectName(QStringLiteral("RulesReading"));
    m_reading->setAlignment(Qt::AlignCenter);
    useSecondaryText(m_reading);
    m_right->addWidget(m_reading);
    split->addWidget(right);
    // Extra width goes to the editor's side when the page grows; the list keeps its own.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);

    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        // refreshList() moves the current row itself, and m_syncing keeps that from coming back
        // here as a user's choice and calling select() again. Row -1 means no current row and
        // leaves the selection alone.
        if (m_syncing || row < 0 || row >= m_rules.size()) return;
        select(m_rules[row].id);
    });
    connect(m_remove, &QPushButton::clicked, this, &RulesView::removeSelected);
    connect(m_logButton, &QPushButton::clicked, this, &RulesView::showLog);

    // A run's outcome shows on its rule's row.
    connect(&m_runner, &RulesRunner::logChanged, this, &RulesView::refreshList);

    // Until the rules file is read there is nothing to show or change: an
    // empty list saved then would write the rules over with none.
    connect(&m_runner, &RulesRunner::loaded, this, &RulesView::takeRules);
    if (m_runner.isLoaded())
        takeRules();
    else
        m_runner.load();
    // Needed when the rules are still being read: it disables the list and its buttons and puts up
    // the reading text. After takeRules() it merely repeats the same state.
    refreshList();
    refreshRight();
}

// Takes the runner's list a single time. A later loaded signal is ignored, since copying again
// would replace the working copy being edited here. m_ready is set before the refreshes because
// both read it.
void RulesView::takeRules() {
    if (m_ready) return;
    m_ready = true;
    m_rules = m_runner.rules();
    refreshList();
    refreshRight();
}

// Gives null for an index outside the list, as QListWidget has no item there.
RuleRowView* RulesView::rowView(int index) const {
    QListWidgetItem* item = m_list->item(index);
    return item ? qobject_cast<RuleRowView*>(m_list->itemWidget(item)) : nullptr;
}

// Null without a selection and also when the selected id is no longer in the list. The pointer
// leads into m_rules, so it must not be kept across anything that adds, removes or replaces rules.
Rule* RulesView::selectedRule() {
    if (!m_selection) return nullptr;
    for (Rule& rule : m_rules)
        if (rule.id == *m_selection) return &rule;
    return nullptr;
}

void RulesView::add(const Rule& rule) {
    if (!m_ready) return;
    m_rules.append(rule);
    // Set before the refreshes, so that the new row is highlighted and its editor opened in the
    // same pass.
    m_selection = rule.id;
    save();
    refreshList();
    refreshRight();
}

// Replaces the runner's whole list, so m_rules must be complete and in its final order before the
// call. Before the rules are loaded it does nothing.
void RulesView::save() {
    if (m_ready) m_runner.setRules(m_rules);
}

void RulesView::select(const std::optional<QUuid>& id) {
    m_selection = id;
    refreshList();
    refreshRight();
}

void RulesView::removeSelected() {
    if (!m_ready || !m_selection) return;
    const QUuid id = *m_selection;
    m_rules.removeIf([id](const Rule& rule) { return rule.id == id; });
    // The selection keeps the removed id, so the welcome shows.
    save();
    refreshList();
    refreshRight();
}

void RulesView::showLog() {
    // m_log is a QPointer that turns null when the panel is destroyed, so a second sheet can't
    // open over the first, yet the log can be opened again later.
    if (m_log) return;
    m_log = RulesLogView::present(this, m_runner.log(), [] {});
}

void RulesView::previewSelected() {
    const Rule* rule = selectedRule();
    if (!rule) return;
    // Every request gets a new number. If request 2 starts while 1 is still working, the answer to
    // 1 finds the counter at 2 and is dropped, however late it arrives.
    const int generation = ++m_previewGeneration;
    // The preview reads the folder on its volume's pool; only the last one
    // asked for is shown. A folder in another user's home ("~name/…") is
    // found in the password database first, on the system pool, for its
    // volume to be known.
    const auto preview = [this, generation, rule = *rule](const std::optional<QString>& folder) {
        if (generation != m_previewGeneration) return;
        // The expanded folder serves only to pick the pool; the dry run gets the rule with its
        // folder as stored. When no home was found, an empty path picks the pool.
        WorkPools::run(
            WorkPools::forPath(folder ? FileName::encode(*folder) : QByteArray()), this,
            [rule] { return RulesRunner::dryRun(rule); },
            [this, generation](const QStringList& names) {
                if (generation != m_previewGeneration) return;
                m_preview = names;
                // The editor may have been closed in the meantime; the names are kept in m_preview
                // either way.
                if (m_editor) m_editor->setPreview(names);
                Q_EMIT previewed();
            });
    };
    const QString& folder = rule->folder;
    // "~" and "~/Downloads" mean the user's own home and are expanded right here, as are plain
    // paths. Only a form such as "~name/Downloads" takes the detour through the system pool.
    if (folder.startsWith(u'~') && folder != u"~" && !folder.startsWith(u"~/"))
        WorkPools::run(
            WorkPools::system(), this, [folder] { return RuleText::expandedTilde(folder); }, preview);
    else
        preview(RuleText::expandedTilde(folder));
}

// Runs the rule as it stands in m_rules, including the latest edits. The outcome comes back
// through the runner's logChanged signal, which refreshes the rows.
void RulesView::runSelected() {
    const Rule* rule = selectedRule();
    if (!rule) return;
    m_runner.run(*rule);
}

// Leaves the right side alone: the edit came from the editor there, and only the row has to follow
// its name, folder and state.
void RulesView::changed() {
    save();
    refreshList();
}

void RulesView::refreshList() {
    m_syncing = true;
    // The rows are rebuilt only when their number differs. Otherwise the existing widgets are
    // updated in place, so typing in the editor doesn't tear the list down at each change.
    if (m_list->count() != m_rules.size()) {
        m_list->clear();
        for (const Rule& rule : std::as_const(m_rules)) {
            auto* item = new QListWidgetItem(m_list);
            auto* row = new RuleRowView(rule);
            row->display(rule, m_runner.problem(rule.id));
            item->setSizeHint(row->sizeHint());
            m_list->setItemWidget(item, row);
        }
    } else {
        for (int i = 0; i < m_rules.size(); ++i)
            if (RuleRowView* row = rowView(i)) {
                // isHidden() tells the label's own state even while the page itself isn't on
                // screen, which isVisible() would not. The height is measured again only when the
                // problem line appears or goes: told true and hidden now true means it has just
                // gone.
                const bool told = !row->problemLabel()->isHidden();
                row->display(m_rules[i], m_runner.problem(m_rules[i].id));
                if (told == row->problemLabel()->isHidden()) m_list->item(i)->setSizeHint(row->sizeHint());
            }
    }
    int selected = -1;
    // The test of m_selection in the loop condition keeps the empty optional from being read.
    for (int i = 0; i < m_rules.size() && m_selection; ++i)
        if (m_rules[i].id == *m_selection) {
            selected = i;
            break;
        }
    if (selected >= 0) {
        m_list->setCurrentRow(selected);
    } else {
        // Reached without a selection and also when the selected id was just removed; no row may
        // stay highlighted then.
        m_list->setCurrentRow(-1);
        m_list->clearSelection();
    }
    m_list->setEnabled(m_ready);
    m_add->setEnabled(m_ready);
    m_remove->setEnabled(m_ready && m_selection.has_value());
    m_syncing = false;
}

void RulesView::refreshRight() {
    const Rule* rule = selectedRule();
    const std::optional<QUuid> shown = rule ? std::optional<QUuid>(rule->id) : std::nullopt;
    // Keeps the editor while the same rule is selected, so a refresh doesn't rebuild its fields.
    // The test for an editor matters: without one, the welcome and reading texts must still be
    // updated although both ids are empty.
    if (m_editor && shown == m_editorFor) return;
    if (m_editor) {
        m_right->removeWidget(m_editor);
        m_editor->hide();
        // Deleted later rather than at once, so an editor whose own signal led here is still alive
        // when that call returns.
        m_editor->deleteLater();
        m_editor = nullptr;
    }
    m_editorFor = shown;
    m_reading->setVisible(!m_ready);
    if (!rule) {
        m_welcome->setVisible(m_ready);
        return;
    }
    // The binding captures the id, not the pointer, and searches m_rules at each use, since adding
    // or removing rules moves the elements.
    const QUuid id = rule->id;
    Binding<Rule> binding{[this, id] {
                              for (const Rule& r : std::as_const(m_rules))
                                  if (r.id == id) return r;
                              // For an id that has been removed, reading gives a default rule and
                              // writing changes nothing, so an editor waiting for deletion can't
                              // bring its rule back.
                              return Rule();
                          },
                          [this, id](const Rule& value) {
                              for (Rule& r : m_rules)
                                  if (r.id == id) {
                                      r = value;
                                      return;
                                  }
                          }};
    m_editor = new RuleEditor(
        std::move(binding), m_preview, [this] { changed(); }, [this] { previewSelected(); },
        [this] { runSelected(); });
    m_welcome->hide();
    m_right->addWidget(m_editor);
}

// --- RulesWindow ---

RulesWindow::RulesWindow() : m_window(std::make_unique<QMainWindow>()) {
    m_window->setObjectName(QStringLiteral("RulesWindow"));
    m_window->setWindowTitle(L("Folder Rules"));
    m_window->resize(760, 520);
    m_view = new RulesView(RulesRunner::shared());
    // The window takes ownership of the view here; m_view is just a shortcut to it.
    m_window->setCentralWidget(m_view);
}

// Created at first use and never deleted, so its widgets are not destroyed after the application
// object at exit.
RulesWindow& RulesWindow::shared() {
    static auto* window = new RulesWindow;
    return *window;
}

void RulesWindow::showWindow() {
    ToolWindow::showInPane(m_window.get(), identifier, true);
}

// Finds the page by the same identifier that showWindow() gave it, so the two must stay the same.
void RulesWindow::close() {
    ToolWindow::close(identifier);
}

} // namespace kestrove
