#pragma once

#include <QPainterPath>
#include <QAbstractButton>
#include <QString>
#include <functional>

class QLabel;

namespace kestrove {

class LibrarySearch;

// A capsule button of the Library page: a symbol and a title on a chip-filled
// capsule that takes the click everywhere.
class LibraryPill : public QAbstractButton {
    Q_OBJECT
public:
    LibraryPill(const QString& symbol, const QString& title, std::function<void()> action,
                QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    QString title() const { return text(); }
    void setTitle(const QString& title);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr double horizontalInset = 13;
    static constexpr double verticalInset = 8;
    static constexpr double gap = 6;
    static constexpr double symbolSize = 11;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString m_symbol;
};

namespace LibraryBlocks {

// The outline of a capsule: a rectangle with fully rounded ends.
QPainterPath capsule(const QRectF& rect);

// A pill button that runs `action` when clicked.
LibraryPill* pill(const QString& symbol, const QString& title, std::function<void()> action,
                  QWidget* parent = nullptr);

// The caption at the head of a chip row: the text in capitals, small,
// semibold, spaced, in the secondary colour, with 5 points above and below.
QLabel* rowLabel(const QString& text, QWidget* parent = nullptr);

// Empties the search text, then lifts the picked source.
void clearSearch(LibrarySearch& search);

} // namespace LibraryBlocks
} // namespace kestrove
