#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <functional>

namespace kestrove {

// The small building blocks of the organise page's lists: a tick box, a
// coloured label, a file's icon and the in-place folder name editor.

// A tick box with three states; a click runs `toggle` and leaves the state to
// whoever redraws the box.
class Tick : public QAbstractButton {
    Q_OBJECT
public:
    enum class State : uint8_t { on, off, mixed };

    Tick(State state, const QString& label, std::function<void()> toggle, QWidget* parent = nullptr);

    State state() const { return m_state; }
    QString label() const { return m_label; }
    // "ticked", "not ticked", "partly ticked".
    static QString accessibilityValue(State state);
    // The symbol drawn for a state.
    static QString symbol(State state);

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    State m_state;
    QString m_label;
};

// A small text on a capsule of its own colour at 12 %.
class Pill : public QLabel {
    Q_OBJECT
public:
    Pill(const QString& text, const QColor& color, QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// The icon of a file at 18 × 18, chosen from its name (no disk access).
class FileIcon : public QLabel {
    Q_OBJECT
public:
    explicit FileIcon(const QString& path, QWidget* parent = nullptr);
    QString path() const { return m_path; }

private:
    QString m_path;
};

// A folder's name that turns into a text field when clicked. Return and the
// loss of focus hand the typed text to `commit`; a new name from the plan
// replaces the text only while the field is not being edited.
class FolderNameField : public QLineEdit {
    Q_OBJECT
public:
    FolderNameField(const QString& name, std::function<void(const QString&)> commit,
                    QWidget* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyLook();

    QString m_name;
    std::function<void(const QString&)> m_commit;
};

} // namespace kestrove
