#pragma once

#include "Design/Theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QWidget>
#include <optional>

class QTableView;

namespace kestrove {

class ColorView;

// Colours a label in the secondary text colour, now and after every change of appearance.
void useSecondaryText(QLabel* label);

// A small spinning-style bar for a page's footer while it works: 60 points
// wide, no text, hidden until shown.
QProgressBar* busyBar(QWidget* parent);

// A one-pixel line in the scheme's hairline colour, for dividing a page.
ColorView* hairline(QWidget* parent);

// A page's footer: a hairline across the column, then a row with the page's
// margins (20 by 12, 10 apart) for its summary and buttons, which is returned.
QHBoxLayout* addFooter(QVBoxLayout* column, QWidget* parent);

// Gives `column` of the table the width its viewport has beyond the other
// columns, never less than `minimum`: a wide table is filled, a narrow one
// scrolls sideways. Follows every change of the viewport's width and of the
// other columns' widths.
void fillWidthWithColumn(QTableView* table, int column, int minimum);

// A page's heading row: a leading block (a title and its text) and, after
// it, the page's controls. Where the row can't give the block `leadRoom`
// beside the controls, the controls go under it, at the left; while the
// block is hidden they stay beside it.
class WrappingRow : public QBoxLayout {
public:
    explicit WrappingRow(int leadRoom, QWidget* parent = nullptr);
    void setGeometry(const QRect& rect) override;
    QSize minimumSize() const override;

private:
    // Whether the controls go under the block in a row `width` wide.
    bool under(int width) const;

    int m_leadRoom;
    QList<Qt::Alignment> m_beside; // the controls' alignments beside the block
};

// Building blocks of sheets in the style of the application alert: a header
// with a gradient tile, rounded cards of rows, plain fields and a tinted
// footer. Buttons are ModalButton (Modal.h) with a role.

// A 44-point gradient tile with a white symbol, then the title and an optional subtitle.
class ModalHeader : public QWidget {
    Q_OBJECT
public:
    ModalHeader(const QString& symbol, const Theme::DynamicColor& tint, const QString& title,
                const std::optional<QString>& subtitle = std::nullopt, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; } // null without a subtitle

private:
    QLabel* m_title;
    QLabel* m_subtitle = nullptr;
};

// A rounded panel-coloured card with a hairline outline; rows go into content().
class ModalCard : public QWidget {
    Q_OBJECT
public:
    explicit ModalCard(QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_content;
};

// A labelled row of a card: the label in a 130-point column, the control on
// the right, an optional indented hairline below.
class ModalRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int labelWidth = 130;
    ModalRow(const QString& label, bool divider, QWidget* control, QWidget* parent = nullptr);
    QLabel* label() const { return m_label; }
    QWidget* control() const { return m_control; }
    ColorView* divider() const { return m_divider; } // null without one

private:
    QLabel* m_label;
    QWidget* m_control;
    ColorView* m_divider = nullptr;
};

// A borderless, right-aligned text field.
class ModalTextField : public QLineEdit {
    Q_OBJECT
public:
    ModalTextField(const QString& prompt, bool secure = false, bool monospaced = false,
                   QWidget* parent = nullptr);
};

// The footer of a sheet: a hairline over a tinted strip; the caller adds its
// buttons (and any spacer) to content().
class ModalFooter : public QWidget {
    Q_OBJECT
public:
    explicit ModalFooter(QWidget* parent = nullptr);
    QHBoxLayout* content() const { return m_content; }

private:
    QHBoxLayout* m_content;
};

// A vertically scrolling page: a column at most `maxWidth` wide, centred in
// a wider pane, filling a narrower one; its parts 18 points apart.
class PageColumn : public QScrollArea {
    Q_OBJECT
public:
    explicit PageColumn(int maxWidth, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }
    QWidget* column() const { return m_column; }
    // Where the column lies in a viewport of this width: x and width.
    static std::pair<int, int> columnSpan(int viewportWidth, int maxWidth);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeColumn();
    int m_maxWidth;
    QWidget* m_holder;
    QWidget* m_column;
    QVBoxLayout* m_content;
};

// A rounded panel-coloured card of a page.
class PageCard : public QWidget {
    Q_OBJECT
public:
    explicit PageCard(int padding, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_content;
};

// A small upper-case section title.
class PageSectionTitle : public QLabel {
    Q_OBJECT
public:
    explicit PageSectionTitle(const QString& title, QWidget* parent = nullptr);
};

// A coloured notice: a symbol and a wrapping text on a tinted rounded strip.
class PageNotice : public QWidget {
    Q_OBJECT
public:
    enum class Tone : uint8_t { good, bad, info };
    PageNotice(Tone tone, const QString& text, QWidget* parent = nullptr);
    static QColor color(Tone tone);
    static QString symbol(Tone tone);
    QLabel* textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tone m_tone;
    QLabel* m_text;
};

} // namespace kestrove
