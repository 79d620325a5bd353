#pragma once

#include "FileOps/Rules/FolderRule.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QSpinBox;
class QToolButton;

namespace kestrove {

// A two-way binding to a value held elsewhere: reading gives its current
// value, writing replaces it.
template <typename T> struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;
};

// The kinds of conditions and actions as the rule lines offer them: the menu
// labels in the order of the cases, the value a kind starts with when chosen,
// and how typed values are read. Plain functions, apart for testing.
namespace RuleKinds {

// The user's home folder as rules store it (no trailing "/").
QString home();

QStringList conditionLabels();
QStringList actionLabels();
int index(const Rule::Condition& condition);
int index(const Rule::Action& action);
// What choosing the kind at `index` stores (the previous value is dropped).
Rule::Condition defaultCondition(int index);
Rule::Action defaultAction(int index);

// The extensions of an extension-list field: split at commas (empty pieces
// dropped), blanks and then full stops stripped at both ends, order and
// letter case kept; a piece of only blanks and full stops stays as "".
QStringList extensions(const QString& text);
// Megabytes as the field shows them (decimal: 1 MB is 1,000,000 bytes).
QString megabytesText(int64_t bytes);
// Bytes for a typed number of megabytes in the current locale, cut toward
// zero; none for text that is no number or a count outside 64-bit bytes.
std::optional<int64_t> bytes(const QString& megabytes);
// A typed whole number in the current locale; none for other text.
std::optional<int64_t> wholeNumber(const QString& text);
// "1 day", "30 days".
QString days(int64_t count);
// The picture formats of the convert action, in menu order.
QStringList imageFormats();

// Asks the desk for a folder (modal to the application, folders only;
// `createFolders` allows making new ones in the dialog); its path as
// lossless text, none when cancelled.
std::optional<QString> askForFolder(QWidget* parent, bool createFolders);

} // namespace RuleKinds

// The shared frame of a rule line: the kind menu, the value editor of the
// current kind and the remove button. The line keeps no value of its own:
// each edit writes a whole new value through the binding.
class RuleLine : public QWidget {
    Q_OBJECT
public:
    QComboBox* kindMenu() const { return m_kind; }
    QToolButton* removeButton() const { return m_remove; }
    // The value editor's controls (empty for kinds without a value).
    QLineEdit* field() const { return m_field; }
    QComboBox* valueMenu() const { return m_menu; }
    QToolButton* folderButton() const { return m_folderButton; }
    QSpinBox* dayStepper() const { return m_stepper; }

Q_SIGNALS:
    // The kind changed, so the line's editor was rebuilt.
    void kindChanged();

protected:
    RuleLine(const QStringList& labels, std::function<void()> remove, QWidget* parent);
    // Replaces the value editor with a fresh one for the current value.
    void rebuildEditor();
    virtual void buildEditor(QHBoxLayout* box) = 0;
    virtual void chooseKind(int index) = 0;
    void selectKind(int index);

    QLineEdit* addField(QHBoxLayout* box, const QString& placeholder, const QString& text);

    QComboBox* m_kind = nullptr;
    QWidget* m_editor = nullptr;
    QToolButton* m_remove = nullptr;
    QLineEdit* m_field = nullptr;
    QComboBox* m_menu = nullptr;
    QToolButton* m_folderButton = nullptr;
    QSpinBox* m_stepper = nullptr;
    std::function<void()> m_removeAction;
};

// One condition of the rule editor's "When a file" section.
class ConditionRow : public RuleLine {
    Q_OBJECT
public:
    ConditionRow(Binding<Rule::Condition> condition, std::function<void()> remove, QWidget* parent = nullptr);

private:
    void buildEditor(QHBoxLayout* box) override;
    void chooseKind(int index) override;

    Binding<Rule::Condition> m_condition;
};

// One action of the rule editor's "Do this, in order" section.
class ActionRow : public RuleLine {
    Q_OBJECT
public:
    ActionRow(Binding<Rule::Action> action, std::function<void()> remove, QWidget* parent = nullptr);

private:
    void buildEditor(QHBoxLayout* box) override;
    void chooseKind(int index) override;

    Binding<Rule::Action> m_action;
};

} // namespace kestrove
