#pragma once

#include "FileOps/Rules/MovePlan.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

namespace kestrove {

class MoveByRuleModel;
class ToolHeader;

// The preview of a Move by Rule page: the planned moves grouped by their
// destination folder (folders in Finder order, files in plan order), or a
// sentence when nothing would move.
class MovePreviewList : public QWidget {
    Q_OBJECT
public:
    explicit MovePreviewList(MoveByRuleModel* model, QWidget* parent = nullptr);

    struct Group {
        QUrl folder;
        QList<MovePlan::Entry> entries;
    };
    // The plan's entries by destination folder, the groups in Finder order of
    // the folder's path.
    static QList<Group> groups(const MovePlan& plan);

    QTreeWidget* tree() const { return m_tree; }
    QLabel* emptyText() const { return m_empty; }
    void render();

private:
    void openMenu(const QPoint& at);

    MoveByRuleModel* m_model;
    QTreeWidget* m_tree = nullptr;
    QWidget* m_emptyBox = nullptr;
    QLabel* m_empty = nullptr;
    bool m_built = false;
    QList<MovePlan::Entry> m_shownEntries;
    QSet<QByteArray> m_shownMissing;
    QUrl m_shownFolder;
};

// The Move by Rule page: the saved commands, the folder and its rule lines
// with a small rule builder and a check of every line, the preview, and a
// footer with the status, saving and the move button.
class MoveByRuleView : public QWidget {
    Q_OBJECT
public:
    explicit MoveByRuleView(std::shared_ptr<MoveByRuleModel> model, QWidget* parent = nullptr);
    ~MoveByRuleView() override;

    MoveByRuleModel* model() const { return m_model.get(); }
    QWidget* savedRow() const { return m_savedRow; }
    QList<QPushButton*> chips() const { return m_chipButtons; }
    QList<QPushButton*> chipForgetButtons() const { return m_forgetButtons; }
    QLabel* folderLabel() const { return m_folderLabel; }
    QCheckBox* subfolders() const { return m_deep; }
    QPlainTextEdit* rulesEditor() const { return m_rules; }
    QComboBox* whichPicker() const { return m_which; }
    QComboBox* agePicker() const { return m_age; }
    QLineEdit* destinationField() const { return m_dest; }
    QPushButton* addRuleButton() const { return m_addRule; }
    // The texts of the line check rows, in order.
    QStringList lineChecks() const;
    MovePreviewList* preview() const { return m_preview; }
    QLabel* statusLabel() const { return m_status; }
    QLineEdit* nameField() const { return m_name; }
    QPushButton* saveButton() const { return m_save; }         // "Save This…" / "Save Changes"
    QPushButton* nameSaveButton() const { return m_nameSave; } // "Save" beside the name field
    QPushButton* nameCancelButton() const { return m_nameCancel; }
    QPushButton* moveButton() const { return m_move; }

    // The footer's status sentence when no status, unclear line or work
    // shows; "Move 3 Files" and the like.
    static QString countText(const MovePlan* plan, const QString& text);
    static QString moveTitle(qsizetype files);

private:
    QWidget* editor();
    QWidget* footer();
    void render();
    void renderSaved();
    void renderChecks();

    std::shared_ptr<MoveByRuleModel> m_model;
    ToolHeader* m_header = nullptr;
    QWidget* m_savedRow = nullptr;
    QHBoxLayout* m_chipsLayout = nullptr;
    QList<QPushButton*> m_chipButtons;
    QList<QPushButton*> m_forgetButtons;
    QString m_savedKey;
    QLabel* m_folderIcon = nullptr;
    QLabel* m_folderLabel = nullptr;
    QCheckBox* m_deep = nullptr;
    QPlainTextEdit* m_rules = nullptr;
    QComboBox* m_which = nullptr;
    QComboBox* m_age = nullptr;
    QLineEdit* m_dest = nullptr;
    QPushButton* m_addRule = nullptr;
    QWidget* m_checks = nullptr;
    QVBoxLayout* m_checksLayout = nullptr;
    QList<QLabel*> m_checkTexts;
    MovePreviewList* m_preview = nullptr;
    QLabel* m_statusIcon = nullptr;
    QLabel* m_status = nullptr;
    QProgressBar* m_busy = nullptr;
    QLineEdit* m_name = nullptr;
    QPushButton* m_nameCancel = nullptr;
    QPushButton* m_nameSave = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_move = nullptr;
    bool m_rendering = false;
};

} // namespace kestrove
