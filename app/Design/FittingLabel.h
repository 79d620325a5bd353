#pragma once

#include <QLabel>
#include <QString>

namespace kestrove {

// A text in the width it is given (its text() is what shows): on one line
// shortened with an ellipsis as `mode` says, or (`wraps`) on as many lines
// as it takes, only a part with nowhere to break that is longer than a line
// shortened so. It asks for the whole text on one line and can be given less.
class FittingLabel : public QLabel {
public:
    FittingLabel(Qt::TextElideMode mode, bool wraps, QWidget* parent = nullptr);

    void setWholeText(const QString& text);
    const QString& wholeText() const { return m_whole; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The margins across and down.
    int across() const;
    int down() const;
    int oneLine() const;
    QString shownIn(int room) const;
    void fit();

    QString m_whole;
    Qt::TextElideMode m_mode;
};

} // namespace kestrove
