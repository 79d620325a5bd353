#pragma once

#include "FileCore/FileItem.h"
#include "Tools/EditInfo/EditInfoModel.h"

#include <QHash>
#include <QList>
#include <QUrl>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace kestrove {

class FolderViewController;
class HoverButton;
class PageNotice;

// The Edit Info page laid over a pane: the fields of one file or several,
// a revert button per changed field, a summary and Save. The view follows
// its model; the page owns the model.
class EditInfoView : public QWidget {
    Q_OBJECT
public:
    explicit EditInfoView(EditInfoModel* model, QWidget* parent = nullptr);

    EditInfoModel* model() const { return m_model; }
    // The text field of a row; none for a row that is not shown.
    QWidget* editor(EditInfoModel::Field field) const { return m_editors.value(field); }
    HoverButton* revertButton(EditInfoModel::Field field) const { return m_reverts.value(field); }
    QLabel* subtitle() const { return m_subtitle; }
    QLabel* summary() const { return m_summary; }
    QLabel* notice() const { return m_notice; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }

    // The subtitle for the files: one name between curly quotes, or a count.
    static QString subtitleFor(const QList<QUrl>& urls);

private:
    QWidget* row(EditInfoModel::Field field);
    void update();

    EditInfoModel* m_model;
    QHash<EditInfoModel::Field, QWidget*> m_editors;
    QHash<EditInfoModel::Field, HoverButton*> m_reverts;
    QLabel* m_subtitle = nullptr;
    QLabel* m_notice = nullptr;
    QLabel* m_summary = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    bool m_updating = false;
};

// When the page is offered, and opening it.
namespace EditInfoPage {

inline const QString identifier = QStringLiteral("edit-info");

// Files only, each a picture or a PDF; never an empty list.
bool applies(const QList<FileItem>& items);
// Reads the files on a worker, then lays the page over the pane (the host's
// choice without one). The pane's "Edit Info…" command calls this.
void show(const QList<QUrl>& urls, FolderViewController* pane);
// Connects the pane's command and the context menu's check to the page.
void install();

} // namespace EditInfoPage
} // namespace kestrove
