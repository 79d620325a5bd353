#pragma once

#include "Design/Modal.h"
#include "FileOps/Rules/FolderRule.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QMainWindow;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;
class QVBoxLayout;

namespace kestrove {

class RuleEditor;
class RulesRunner;

// One line of the rule list: a green (on) or grey (off) dot and the rule's
// name in bold, then its folder with the home folder written "~", and in red
// what keeps the rule from doing what it says: an action this program can't
// carry out, or why its last run failed.
class RuleRowView : public QWidget {
    Q_OBJECT
public:
    explicit RuleRowView(const Rule& rule, QWidget* parent = nullptr);
    void display(const Rule& rule, const std::optional<QString>& lastProblem = std::nullopt);

    QLabel* nameLabel() const { return m_name; }
    QLabel* folderLabel() const { return m_folder; }
    // Hidden while there is nothing to tell.
    QLabel* problemLabel() const { return m_problem; }
    bool dotIsGreen() const { return m_green; }

private:
    QLabel* m_dot = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_folder = nullptr;
    QLabel* m_problem = nullptr;
    bool m_green = false;
};

// The folder rules page: the rules on the left with "Add Rule", "Remove" and
// "Log" under them, the editor of the selected rule (or a welcome) on the
// right. It takes the runner's rules once, as soon as they are loaded (until
// then it says it is reading them and nothing can be added, edited or
// saved), and writes its whole list back through the runner after every change.
class RulesView : public QWidget {
    Q_OBJECT
public:
    // A menu item of "Add Rule" and the rule it adds (with a fresh id each time).
    struct Template {
        QString title;
        std::function<Rule()> make;
    };
    // "Blank rule" first, then the four ready-made rules.
    static QList<Template> templates();

    explicit RulesView(RulesRunner& runner, QWidget* parent = nullptr);

    const QList<Rule>& rules() const { return m_rules; }
    const std::optional<QUuid>& selection() const { return m_selection; }
    const QStringList& preview() const { return m_preview; }
    bool showsLog() const { return bool(m_log); }
    // Whether the rules are loaded and can be changed.
    bool isReady() const { return m_ready; }

    // Appends the rule, selects it and saves.
    void add(const Rule& rule);
    // Writes the whole list through the runner.
    void save();
    // Selects the rule with that id (none: no selection).
    void select(const std::optional<QUuid>& id);
    // Removes the selected rule and saves.
    void removeSelected();
    // Shows the log sheet.
    void showLog();
    // Finds the names the rule would act on now (on a worker) and shows them.
    void previewSelected();
    // Applies the selected rule to the files already in its folder.
    void runSelected();

    QListWidget* list() const { return m_list; }
    RuleRowView* rowView(int index) const;
    QToolButton* addButton() const { return m_add; }
    QMenu* addMenu() const { return m_addMenu; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* logButton() const { return m_logButton; }
    // The editor on the right, or null while the welcome shows.
    RuleEditor* editor() const { return m_editor; }
    QWidget* welcome() const { return m_welcome; }
    // Shown instead of the welcome while the rules are being read.
    QLabel* reading() const { return m_reading; }
    ModalPanel* logPanel() const { return m_log; }

Q_SIGNALS:
    // A preview asked for has come back.
    void previewed();

private:
    Rule* selectedRule();
    void refreshList();
    void refreshRight();
    void changed();
    void takeRules();

    RulesRunner& m_runner;
    QList<Rule> m_rules;
    std::optional<QUuid> m_selection;
    QStringList m_preview;
    int m_previewGeneration = 0;
    QListWidget* m_list = nullptr;
    QToolButton* m_add = nullptr;
    QMenu* m_addMenu = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_logButton = nullptr;
    QVBoxLayout* m_right = nullptr;
    QWidget* m_welcome = nullptr;
    QLabel* m_reading = nullptr;
    bool m_ready = false;
    RuleEditor* m_editor = nullptr;
    std::optional<QUuid> m_editorFor;
    QPointer<ModalPanel> m_log;
    bool m_syncing = false;
};

// The holder of the folder rules page. It is never shown as a window: the
// page goes over a browser pane as a tool page headed "Folder Rules".
class RulesWindow {
public:
    static inline const QString identifier = QStringLiteral("RulesWindow");

    static RulesWindow& shared();
    // Shows the page over a pane.
    void showWindow();
    // Takes the page away.
    void close();

    RulesView* view() const { return m_view; }
    QMainWindow* window() const { return m_window.get(); }

private:
    RulesWindow();
    std::unique_ptr<QMainWindow> m_window;
    RulesView* m_view = nullptr;
};

} // namespace kestrove
