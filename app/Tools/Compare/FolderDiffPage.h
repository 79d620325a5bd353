#pragma once

#include "Tools/Compare/FolderDiffModel.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTreeView;

namespace kestrove {

class FolderDiffRows;
class FolderViewController;

// The Compare Folders page: two folders side by side as one list of
// everything in either, filtered by how the sides differ; the chosen items
// are copied or trashed after the plan is shown in words and applied.
namespace FolderDiffPage {

inline const QString toolIdentifier = QStringLiteral("folder-diff");

// Makes a model for the folders, lays the page over the pane (or the pane
// the tool host picks) and starts comparing. Each call starts afresh.
FolderDiffModel* show(const std::optional<QUrl>& left, const std::optional<QUrl>& right,
                      FolderViewController* pane);
// The model of the page opened last, while it lives.
FolderDiffModel* current();

} // namespace FolderDiffPage

// The page's widgets over one model; redraws on every change of the model.
class FolderDiffView : public QWidget {
    Q_OBJECT
public:
    // The view owns the model from now on.
    explicit FolderDiffView(FolderDiffModel* model, QWidget* parent = nullptr);

    FolderDiffModel* model() const { return m_model; }
    QTreeView* list() const { return m_list; }
    // The row menu for the clicked row (the selection when it holds that row).
    QMenu* menu(const QString& clickedPath, QWidget* parent = nullptr);
    // The paths a row menu acts on.
    QSet<QString> menuPaths(const QString& clickedPath) const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* buildSides();
    QWidget* buildReady();
    QWidget* buildPlaceholder();
    QAbstractButton* sideChip(FolderDiff::Side side);
    void refresh();
    void refreshList();
    void refreshBottomBar();
    void selectionToModel();
    void reveal(FolderDiff::Side side, const QString& path);

    FolderDiffModel* m_model;
    QStackedWidget* m_body = nullptr; // placeholder, ready
    QLabel* m_placeholderText = nullptr;
    QPushButton* m_chooseButton = nullptr;
    QAbstractButton* m_leftChip = nullptr;
    QAbstractButton* m_rightChip = nullptr;
    QCheckBox* m_exact = nullptr;
    QToolButton* m_refresh = nullptr;
    QList<QAbstractButton*> m_filterChips;
    QStackedWidget* m_listStack = nullptr; // busy, nothing, rows
    QLabel* m_nothingTitle = nullptr;
    QLabel* m_nothingDetail = nullptr;
    QTreeView* m_list = nullptr;
    FolderDiffRows* m_rows = nullptr;
    QStackedWidget* m_bottom = nullptr; // browsing, confirming
    QLabel* m_statusText = nullptr;
    QLabel* m_summary = nullptr;
    QList<QPushButton*> m_actionButtons;
    QPushButton* m_apply = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_syncingSelection = false;
};

} // namespace kestrove
