#pragma once

#include "FileOps/Organize/OrganizePlan.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace kestrove {

class ModalButton;
class ModalPanel;

// The sheet that asks before a plan is carried out: how many files go into
// how many folders, the first folders with their counts, that nothing is
// deleted and that one undo reverses it. It keeps no state and never starts
// anything itself: its buttons run the closures it is given.
class OrganizeConfirmSheet : public QWidget {
    Q_OBJECT
public:
    // Folders listed before the "and … more" line.
    static constexpr int listedFolders = 8;

    OrganizeConfirmSheet(const OrganizePlan& plan, const QString& folderName, std::function<void()> cancel,
                         std::function<void()> organize, QWidget* parent = nullptr);

    ModalButton* cancelButton() const { return m_cancel; }
    ModalButton* organizeButton() const { return m_organize; }

    // "Move 2 files into 1 folder?"
    static QString title(const OrganizePlan& plan);
    // "In “Downloads”. Nothing is deleted."
    static QString subtitle(const QString& folderName);
    // The folders with at least one ticked file, in plan order.
    static QList<PlannedFolder> shownFolders(const OrganizePlan& plan);
    // "and 3 more folders" for the folders past the listed ones; empty when none.
    static QString moreLine(const OrganizePlan& plan);

    // Lays the sheet over the window in a modal panel and returns the panel.
    // Escape and Cancel run `cancel`, Return and Organize run `organize`;
    // either closes the panel first.
    static ModalPanel* present(QWidget* window, const OrganizePlan& plan, const QString& folderName,
                               std::function<void()> cancel, std::function<void()> organize);

private:
    ModalButton* m_cancel = nullptr;
    ModalButton* m_organize = nullptr;
};

} // namespace kestrove
