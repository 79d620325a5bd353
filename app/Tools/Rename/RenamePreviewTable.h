#pragma once

#include "FileOps/Rename/RenamePlan.h"

#include <QColor>
#include <QList>
#include <QWidget>

class QLabel;
class QTableWidget;
class QTableWidgetItem;

namespace kestrove {

class BulkRenameModel;

// The before-and-after list of the Rename page: one row per file of the
// plan (icon and current name, an arrow, the new name) with the entry's
// problem, else its note, on a line beneath. In the AI mode the new names
// are edited in place and written back into the model's suggestions.
class RenamePreviewTable : public QWidget {
    Q_OBJECT
public:
    RenamePreviewTable(BulkRenameModel* model, QWidget* parent = nullptr);

    // Shows the plan (the page passes the one it built for this render).
    void setPlan(const RenamePlan& plan);

    QLabel* newNameHeader() const { return m_newHeader; }
    QTableWidget* table() const { return m_table; }
    // The table rows of an entry: its names, and its problem or note line
    // (-1 without one).
    int nameRow(qsizetype entry) const { return m_nameRows.value(entry, -1); }
    int lineRow(qsizetype entry) const { return m_lineRows.value(entry, -1); }

    // How a new name is drawn: red with a problem, secondary when it is the
    // current name, medium weight only for a change without a problem.
    struct NameLook {
        enum class Tone : uint8_t { primary, secondary, problem } tone = Tone::primary;
        bool medium = false;
        bool operator==(const NameLook&) const = default;
    };
    static NameLook look(const RenamePlan::Entry& entry);

private:
    void edited(QTableWidgetItem* item);

    BulkRenameModel* m_model;
    QLabel* m_newHeader = nullptr;
    QTableWidget* m_table = nullptr;
    QList<QUrl> m_urls;
    QList<int> m_nameRows;
    QList<int> m_lineRows;
    bool m_filling = false;
    // The plan shown, drawn again in a new light or dark scheme.
    RenamePlan m_plan;
};

} // namespace kestrove
