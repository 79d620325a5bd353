/*
 * Builds a form that edits one rule through a binding, with no copy of the rule kept in the
 * editor. Edits from the controls and the rows go through change(), which writes the rule back,
 * refreshes the summary and then tells the owner. Condition and action rows are bound to list
 * positions, so adding or removing one rebuilds its whole section. The preview text comes from
 * outside through setPreview(), while the two buttons below the summary only call the handlers
 * they were given.
 */
#include "Rules/RuleEditor.h"

#include "Design/PageParts.h"
#include "Design/Theme.h"
#include "Support/Preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrove {

namespace {

// Takes the rows out of a section at once; the widgets go once the event
// that removed them (perhaps a click on one of them) is over.
template <typename Row> void clearRows(QVBoxLayout* box) {
    // Runs from the end because removing an item shifts those after it; going forwards would skip
    // every second row.
    for (int i = box->count() - 1; i >= 0; --i) {
        QLayoutItem* item = box->itemAt(i);
        // The cast gives null for other items in the layout, which therefore stay.
        if (auto* row = qobject_cast<Row*>(item->widget())) {
            box->removeWidget(row);
            row->hide();
            // Without a parent the row leaves the page at once, while deleteLater() keeps it alive
            // until its own signal handler has returned.
            row->setParent(nullptr);
            row->deleteLater();
        }
    }
}

} // namespace

// Fills the controls from the bound rule and wires them to change(). The three callbacks may be
// empty, as each is tested before it is called.
RuleEditor::RuleEditor(Binding<Rule> rule, QStringList preview, std::function<void()> onChange,
                       std::function<void()> onPreview, std::function<void()> onRunNow, QWidget* parent)
    : QWidget(parent), m_rule(std::move(rule)), m_onChange(std::move(onChange)) {
    setObjectName(QStringLiteral("RuleEditor"));
    setMinimumWidth(460);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    scroll->setWidget(page);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);

    // A snapshot for the first fill only; later edits read the rule afresh in change().
    const Rule current = m_rule.get();

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_name = new QLineEdit(current.name);
    m_name->setObjectName(QStringLiteral("RuleName"));
    form->addRow(L("Name"), m_name);
    // textEdited fires for typing but not for setText(), so filling the field from code never
    // writes to the rule.
    connect(m_name, &QLineEdit::textEdited, this,
            [this](const QString& text) { change([&](Rule& r) { r.name = text; }); });

    auto* folderLine = new QHBoxLayout;
    m_folder = new QLineEdit(current.folder);
    m_folder->setObjectName(QStringLiteral("RuleFolder"));
    m_choose = new QPushButton(L("Choose…"));
    folderLine->addWidget(m_folder, 1);
    folderLine->addWidget(m_choose);
    form->addRow(L("Folder"), folderLine);
    connect(m_folder, &QLineEdit::textEdited, this,
            [this](const QString& text) { change([&](Rule& r) { r.folder = text; }); });
    connect(m_choose, &QPushButton::clicked, this, [this] {
        const std::optional<QString> chosen = RuleKinds::askForFolder(this, false);
        // A cancelled choice leaves both the field and the rule as they were.
        if (!chosen) return;
        m_folder->setText(*chosen);
        // The setText() above emits no textEdited, so the folder has to be written to the rule
        // here.
        change([&](Rule& r) { r.folder = *chosen; });
    });

    m_on = new QCheckBox(L("On"));
    m_on->setObjectName(QStringLiteral("RuleOn"));
    // Set before the connection below, since toggled also fires for changes made in code and would
    // report an edit while the form is being built.
    m_on->setChecked(current.enabled);
    form->addRow(QString(), m_on);
    connect(m_on, &QCheckBox::toggled, this, [this](bool on) { change([&](Rule& r) { r.enabled = on; }); });
    column->addLayout(form);

    auto* when = new QGroupBox(L("When a file"));
    auto* whenBox = new QVBoxLayout(when);
    auto* matchLine = new QHBoxLayout;
    m_match = new QComboBox;
    m_match->setObjectName(QStringLiteral("RuleMatch"));
    m_match->addItem(L("all of these"), true);
    m_match->addItem(L("any of these"), false);
    m_match->setCurrentIndex(current.matchAll ? 0 : 1);
    matchLine->addWidget(new QLabel(L("Match")));
    matchLine->addWidget(m_match);
    matchLine->addStretch(1);
    whenBox->addLayout(matchLine);
    // activated fires only when the user picks an entry, so the setCurrentIndex() above causes no
    // edit.
    connect(m_match, &QComboBox::activated, this, [this](int index) {
        const bool all = m_match->itemData(index).toBool();
        change([all](Rule& r) { r.matchAll = all; });
    });
    m_conditions = new QVBoxLayout;
    whenBox->addLayout(m_conditions);
    m_addCondition = new QPushButton(L("Add Condition"));
    whenBox->addWidget(m_addCondition, 0, Qt::AlignLeft);
    connect(m_addCondition, &QPushButton::clicked, this, [this] {
        change([](Rule& r) { r.conditions.append(Rule::Condition::nameContains(QString())); });
        // change() leaves the rows alone, so the new condition shows only after a rebuild.
        rebuildConditions();
    });
    column->addWidget(when);

    auto* steps = new QGroupBox(L("Do this, in order"));
    auto* stepsBox = new QVBoxLayout(steps);
    m_actions = new QVBoxLayout;
    stepsBox->addLayout(m_actions);
    m_addAction = new QPushButton(L("Add Action"));
    stepsBox->addWidget(m_addAction, 0, Qt::AlignLeft);
    connect(m_addAction, &QPushButton::clicked, this, [this] {
        // A new action starts as a complete one, adding the tag "Blue", which the user then alters
        // in its row.
        change([](Rule& r) { r.actions.append(Rule::Action::addTag(QStringLiteral("Blue"))); });
        rebuildActions();
    });
    column->addWidget(steps);

    auto* last = new QVBoxLayout;
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("RuleSummary"));
    m_summary->setWordWrap(true);
    m_summary->setFont(Theme::systemFont(12));
    useSecondaryText(m_summary);
    last->addWidget(m_summary);
    auto* buttons = new QHBoxLayout;
    m_previewButton = new QPushButton(L("Preview Matches"));
    m_runNow = new QPushButton(L("Run Now on Existing Files"));
    buttons->addWidget(m_previewButton);
    buttons->addWidget(m_runNow);
    buttons->addStretch(1);
    last->addLayout(buttons);
    connect(m_previewButton, &QPushButton::clicked, this, [onPreview = std::move(onPreview)] {
        if (onPreview) onPreview();
    });
    connect(m_runNow, &QPushButton::clicked, this, [onRunNow = std::move(onRunNow)] {
        if (onRunNow) onRunNow();
    });
    m_preview = new QLabel;
    m_preview->setObjectName(QStringLiteral("RulePreview"));
    m_preview->setWordWrap(true);
    m_preview->setFont(Theme::systemFont(10));
    last->addWidget(m_preview);
    column->addLayout(last);
    column->addStretch(1);

    // These calls need the two row layouts and the summary and preview labels created above. They
    // only read the rule, so opening the editor does not call the change handler.
    rebuildConditions();
    rebuildActions();
    refreshSummary();
    setPreview(preview);
}

// Joins at most previewNames names. With exactly that many the text ends plainly; with one more,
// the last name is left out and "…" follows the list.
QString RuleEditor::previewText(const QStringList& preview) {
    if (preview.isEmpty()) return {};
    const QString names = preview.mid(0, previewNames).join(QStringLiteral(", "));
    return preview.size() > previewNames ? L("Would apply to: %1…", names) : L("Would apply to: %1", names);
}

void RuleEditor::setPreview(const QStringList& preview) {
    m_preview->setText(previewText(preview));
    // Hidden when there is nothing to list, so the empty label takes no space in the layout.
    m_preview->setVisible(!preview.isEmpty());
}

// Reads the rows from the layout, so they come in the order of the rule's conditions, and rows
// already cleared but not yet deleted are left out.
QList<ConditionRow*> RuleEditor::conditionRows() const {
    QList<ConditionRow*> rows;
    for (int i = 0; i < m_conditions->count(); ++i)
        if (auto* row = qobject_cast<ConditionRow*>(m_conditions->itemAt(i)->widget())) rows.append(row);
    return rows;
}

QList<ActionRow*> RuleEditor::actionRows() const {
    QList<ActionRow*> rows;
    for (int i = 0; i < m_actions->count(); ++i)
        if (auto* row = qobject_cast<ActionRow*>(m_actions->itemAt(i)->widget())) rows.append(row);
    return rows;
}

// Applies an edit to a copy and stores the result. The order matters: the summary is read back
// through the binding, so set() must come first, and the owner is told last, when rule and summary
// agree.
void RuleEditor::change(const std::function<void(Rule&)>& edit) {
    Rule rule = m_rule.get();
    edit(rule);
    m_rule.set(rule);
    refreshSummary();
    if (m_onChange) m_onChange();
}

void RuleEditor::refreshSummary() {
    m_summary->setText(m_rule.get().summary());
}

// Replaces the condition rows with one for each condition now in the rule. It must follow any
// change in their number, because a row keeps the index it was made with. With conditions A, B and
// C, removing B moves C from 2 to 1; the old row for C would still point at 2.
void RuleEditor::rebuildConditions() {
    clearRows<ConditionRow>(m_conditions);
    const qsizetype count = m_rule.get().conditions.size();
    for (qsizetype i = 0; i < count; ++i) {
        // A row that outlives its condition does no harm: value() returns a default condition for
        // an index past the end, and the write below is dropped.
        Binding<Rule::Condition> binding{
            [this, i] { return m_rule.get().conditions.value(i); },
            [this, i](const Rule::Condition& value) {
                change([&](Rule& r) {
                    if (i < r.conditions.size()) r.conditions[i] = value;
                });
            }};
        auto* row = new ConditionRow(std::move(binding), [this, i] {
            change([i](Rule& r) {
                if (i < r.conditions.size()) r.conditions.removeAt(i);
            });
            // This destroys the row whose callback is running, which works because clearRows()
            // puts off the deletion.
            rebuildConditions();
        });
        m_conditions->addWidget(row);
    }
}

// Works as rebuildConditions() does, for the actions. Rows follow the list order, which is the
// order the section's title promises for the steps.
void RuleEditor::rebuildActions() {
    clearRows<ActionRow>(m_actions);
    const qsizetype count = m_rule.get().actions.size();
    for (qsizetype i = 0; i < count; ++i) {
        Binding<Rule::Action> binding{[this, i] { return m_rule.get().actions.value(i); },
                                      [this, i](const Rule::Action& value) {
                                          change([&](Rule& r) {
                                              if (i < r.actions.size()) r.actions[i] = value;
                                          });
                                      }};
        // Removal goes through change() first, so the rebuild that follows counts the shortened
        // list and numbers the remaining rows from 0.
        auto* row = new ActionRow(std::move(binding), [this, i] {
            change([i](Rule& r) {
                if (i < r.actions.size()) r.actions.removeAt(i);
            });
            rebuildActions();
        });
        m_actions->addWidget(row);
    }
}

} // namespace kestrove
