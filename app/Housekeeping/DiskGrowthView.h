#pragma once

#include "Design/FittingLabel.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QButtonGroup;
class QLabel;
class QListWidget;
class QStackedWidget;
class QToolButton;

namespace kestrove {

class DiskGrowthCenter;
class ToolHeader;

// The "What Grew" page: the home folder's folders with their size now and
// their change over a week, month or year, and one folder's size over time.
class DiskGrowthView : public QWidget {
    Q_OBJECT
public:
    explicit DiskGrowthView(DiskGrowthCenter* center, QWidget* parent = nullptr);

    QString subtitle() const;
    ToolHeader* header() const { return m_header; }
    QListWidget* list() const { return m_list; }
    QLabel* emptyLabel() const { return m_empty; }
    QLabel* caption() const { return m_caption; }
    // The chart of the chosen folder (hidden while there is none to show).
    QWidget* chart() const { return m_chart; }
    QToolButton* measureButton() const { return m_measure; }
    QButtonGroup* spans() const { return m_spans; }
    // Selects a row by its folder path (none: the first row's chart).
    void select(const std::optional<QString>& path);

private:
    void refresh();
    void refreshChart();

    QPointer<DiskGrowthCenter> m_center;
    std::optional<QString> m_selected;
    ToolHeader* m_header = nullptr;
    QButtonGroup* m_spans = nullptr;
    QToolButton* m_measure = nullptr;
    QLabel* m_busy = nullptr;
    QStackedWidget* m_body = nullptr;
    QLabel* m_empty = nullptr;
    QListWidget* m_list = nullptr;
    FittingLabel* m_caption = nullptr;
    QWidget* m_chart = nullptr;
};

} // namespace kestrove
