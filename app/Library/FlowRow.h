#pragma once

#include <QLayout>
#include <QList>
#include <QPoint>
#include <QSize>
#include <optional>

namespace kestrove {

// A row of items that wraps onto more lines when the width runs out. Each
// item keeps its own size; lines start at the leading edge, items on a line
// align at their tops, `spacing` apart across and between lines. An item
// wider than the width alone on its line stays there and overhangs.
class FlowRow : public QLayout {
public:
    static constexpr int defaultSpacing = 7;

    struct Arrangement {
        QList<QPoint> origins; // one per item, in order
        int width = 0;         // the widest line
        int height = 0;
        bool operator==(const Arrangement&) const = default;
    };
    // Places items of these sizes in a width (unlimited when none).
    static Arrangement arrange(const QList<QSize>& sizes, std::optional<int> width, int spacing);

    explicit FlowRow(QWidget* parent = nullptr, int spacing = defaultSpacing);
    ~FlowRow() override;

    void setSpacing(int spacing) override;
    int spacing() const override { return m_spacing; }

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return int(m_items.size()); }

    // One line of all items.
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;

    // Removes and deletes every item and its widget.
    void clear();

private:
    QList<QLayoutItem*> visibleItems() const;
    QList<QSize> sizes(const QList<QLayoutItem*>& items) const;

    QList<QLayoutItem*> m_items;
    int m_spacing;
};

} // namespace kestrove
