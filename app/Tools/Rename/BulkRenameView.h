#pragma once

#include "FileOps/Rename/RenamePlan.h"

#include <QHash>
#include <QString>
#include <QWidget>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kestrove {

class BulkRenameModel;
class RenamePreviewTable;
class ToolHeader;

// The Rename page: the header, the mode picker, the controls of the chosen
// mode, the before-and-after table and a footer with the counts or problems
// and Cancel and Rename. Every control writes its model field; each change
// of the model renders the page again from one plan.
class BulkRenameView : public QWidget {
    Q_OBJECT
public:
    explicit BulkRenameView(std::shared_ptr<BulkRenameModel> model, QWidget* parent = nullptr);
    ~BulkRenameView() override;

    BulkRenameModel* model() const { return m_model.get(); }
    ToolHeader* header() const { return m_header; }
    RenamePreviewTable* table() const { return m_table; }
    QLabel* message() const { return m_message; }
    QPushButton* renameButton() const { return m_rename; }
    QPushButton* cancelButton() const { return m_cancel; }
    QWidget* numberingRow(int mode) const; // the pattern's (0) or the number mode's (1)
    QWidget* patternDateRow() const { return m_patternDate; }
    QLineEdit* patternField() const { return m_pattern; }
    QToolButton* tokenChip(const QString& token) const { return m_chips.value(token); }
    QWidget* separatorBox() const { return m_separatorBox; }
    QComboBox* placePicker() const { return m_place; }
    QLabel* regexProblem() const { return m_regexProblem; }
    QProgressBar* suggestionProgress() const { return m_progress; }
    QLabel* suggestionText() const { return m_readingText; }
    QPushButton* stopButton() const { return m_stop; }
    QStackedWidget* controls() const { return m_controls; }
    QButtonGroup* modePicker() const { return m_modes; }

    // The footer message for a plan, a failure and a file count.
    static QString messageFor(const RenamePlan& plan, const std::optional<QString>& failure);
    static QString buttonTitle(const RenamePlan& plan);
    // Today written in a date format, in English.
    static QString example(const QString& format);
    static QString tokenHelp(const QString& token);

private:
    QWidget* patternControls();
    QWidget* replaceControls();
    QWidget* numberControls();
    QWidget* caseControls();
    QWidget* dateControls();
    QWidget* aiControls();
    QWidget* makeNumberingRow();
    QWidget* makeDateRow(bool showPlace);
    void render();

    std::shared_ptr<BulkRenameModel> m_model;
    ToolHeader* m_header = nullptr;
    QButtonGroup* m_modes = nullptr;
    QStackedWidget* m_controls = nullptr;
    RenamePreviewTable* m_table = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_warning = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_rename = nullptr;
    QLineEdit* m_pattern = nullptr;
    QHash<QString, QToolButton*> m_chips;
    QWidget* m_numbering[2] = {nullptr, nullptr};
    QWidget* m_patternDate = nullptr;
    QLineEdit* m_find = nullptr;
    QLineEdit* m_replacement = nullptr;
    QCheckBox* m_matchCase = nullptr;
    QCheckBox* m_regex = nullptr;
    QLabel* m_regexProblem = nullptr;
    QComboBox* m_place = nullptr;
    QWidget* m_separatorBox = nullptr;
    QComboBox* m_separator = nullptr;
    QButtonGroup* m_cases = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_readingText = nullptr;
    QPushButton* m_stop = nullptr;
    QLabel* m_aiNote = nullptr;
    QList<QWidget*> m_syncs; // controls refreshed from the model at each render
    QList<std::function<void()>> m_updaters;
    bool m_rendering = false;
};

} // namespace kestrove
