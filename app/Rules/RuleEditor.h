#pragma once

#include "FileOps/Rules/FolderRule.h"
#include "Rules/RuleRows.h"

#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kestrove {

// Edits one folder rule in place: name, folder, on/off, all or any of the
// conditions, the conditions and the ordered actions; below them the rule in
// plain words, "Preview Matches", "Run Now on Existing Files" and the names
// the last preview found. It holds no copy of the rule: every edit writes the
// whole rule through the binding and then calls `onChange`.
class RuleEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int previewNames = 12;

    RuleEditor(Binding<Rule> rule, QStringList preview, std::function<void()> onChange,
               std::function<void()> onPreview, std::function<void()> onRunNow, QWidget* parent = nullptr);

    // Shows another preview list.
    void setPreview(const QStringList& preview);
    // "Would apply to: a, b, c" (the first 12 names, then "…"); empty
    // without names.
    static QString previewText(const QStringList& preview);

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* folderField() const { return m_folder; }
    QPushButton* chooseButton() const { return m_choose; }
    QCheckBox* onToggle() const { return m_on; }
    QComboBox* matchMenu() const { return m_match; }
    QPushButton* addConditionButton() const { return m_addCondition; }
    QPushButton* addActionButton() const { return m_addAction; }
    QList<ConditionRow*> conditionRows() const;
    QList<ActionRow*> actionRows() const;
    QLabel* summaryLabel() const { return m_summary; }
    QPushButton* previewButton() const { return m_previewButton; }
    QPushButton* runNowButton() const { return m_runNow; }
    QLabel* previewLabel() const { return m_preview; }

private:
    // Writes the changed rule and reports it.
    void change(const std::function<void(Rule&)>& edit);
    void rebuildConditions();
    void rebuildActions();
    void refreshSummary();

    Binding<Rule> m_rule;
    std::function<void()> m_onChange;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_folder = nullptr;
    QPushButton* m_choose = nullptr;
    QCheckBox* m_on = nullptr;
    QComboBox* m_match = nullptr;
    QVBoxLayout* m_conditions = nullptr;
    QVBoxLayout* m_actions = nullptr;
    QPushButton* m_addCondition = nullptr;
    QPushButton* m_addAction = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_previewButton = nullptr;
    QPushButton* m_runNow = nullptr;
    QLabel* m_preview = nullptr;
};

} // namespace kestrove
