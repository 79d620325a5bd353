#pragma once

#include "Design/Theme.h"

#include <QCheckBox>
#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <optional>

namespace kestrove {

// The window behind the application's dialogs: frameless, moved by its
// background, on the canvas colour. Escape (or closing it) runs `onCancel`
// and otherwise does nothing; it never closes by itself.
class ModalPanel : public QDialog {
    Q_OBJECT
public:
    explicit ModalPanel(QWidget* parent = nullptr);

    std::function<void()> onCancel;
    // Takes the keyboard focus when the panel is shown.
    QPointer<QWidget> initialFirstResponder;

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Key equivalents of the panel's buttons come before the focused control.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The pill button of dialogs.
class ModalButton : public QPushButton {
    Q_OBJECT
public:
    enum class Role : uint8_t { primary, secondary, destructive };
    // The keys that press a dialog button from anywhere in its dialog.
    enum class KeyEquivalent : uint8_t { none, returnKey, escape, commandD };

    explicit ModalButton(QWidget* parent = nullptr);

    Role role() const { return m_role; }
    void setRole(Role role);
    bool hovering() const { return m_hovering; }
    bool hasDestructiveAction() const { return m_destructive; }
    // True also makes the button destructive; false leaves the role.
    void setHasDestructiveAction(bool destructive);
    KeyEquivalent keyEquivalent() const { return m_key; }
    void setKeyEquivalent(KeyEquivalent key) { m_key = key; }
    // 1000 + the button's index in its alert.
    int tag = 0;

    static bool matches(KeyEquivalent key, int qtKey, Qt::KeyboardModifiers modifiers);
    // The fill for a role and state (before the disabled fading).
    static QColor fill(Role role, bool hovering, bool pressed, bool dark);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    Role m_role = Role::secondary;
    bool m_keyboardFocus = false; // the focus ring shows only for focus reached by keys
    bool m_hovering = false;
    bool m_destructive = false;
    KeyEquivalent m_key = KeyEquivalent::none;
};

namespace ModalIcon {
// The gradient symbol tile of dialogs (the symbol at 42% of the side).
QIcon tile(const QString& symbol, const QColor& tint, double size);
} // namespace ModalIcon

// The application's one alert and confirmation dialog:
//   PaneAlert alert;
//   alert.messageText = L("Delete “%1”?", name);
//   alert.addButton(QStringLiteral("Delete"))->setHasDestructiveAction(true);
//   alert.addButton(QStringLiteral("Cancel"));
//   if (alert.run(window) == PaneAlert::firstButton) …
// or window-modal with `beginSheetModal(window, [](int answer) { … })`.
// The first button answers 1000 and takes Return; a "Cancel" button takes
// Escape, a "Don't Save" button Ctrl+D.
class PaneAlert {
public:
    enum class Style : uint8_t { warning, informational, critical };
    static constexpr int firstButton = 1000;

    // Answers alerts in place of the user (tests and scripted runs): given
    // the laid-out alert, returns the code it finishes with.
    class Answerer {
    public:
        virtual ~Answerer() = default;
        virtual int answer(PaneAlert& alert) = 0;
    };
    // Installs an answerer (none restores the user); returns the previous one.
    static Answerer* setAnswerer(Answerer* answerer);

    PaneAlert();
    ~PaneAlert();
    PaneAlert(const PaneAlert&) = delete;
    PaneAlert& operator=(const PaneAlert&) = delete;

    QString messageText;     // shown localised
    QString informativeText; // shown localised; no row when empty
    Style alertStyle = Style::informational;
    std::optional<QIcon> icon;       // replaces the default tile
    std::optional<QString> symbol;   // the default tile's symbol
    QPointer<QWidget> accessoryView; // owned by the alert from then on
    bool showsSuppressionButton = false;

    // Adds a button titled with the localised title; see the class comment
    // for its answer and keys.
    ModalButton* addButton(const QString& title);
    QList<ModalButton*> buttons() const;
    // "Don't ask again", made on first use; read its state after the alert closed.
    QCheckBox* suppressionButton();
    ModalPanel* panel();

    // Builds the content once (with an "OK" button when none was added).
    void layout();
    // Application-modal; returns the answer.
    int runModal() { return run(nullptr); }
    int run(QWidget* parent);
    // Window-modal on `window` (application-modal without one); returns at
    // once, `completion` gets the answer (never when the window goes first).
    void beginSheetModal(QWidget* window, std::function<void(int)> completion);
    // Finishes with the button at `index` as if it was clicked.
    void press(int index);

    // The rules of the layout and of the keys, apart for testing.
    // The content width for the buttons' natural widths and an accessory
    // width (0 without one).
    static int contentWidth(const QList<int>& buttonWidths, int accessoryWidth);
    static ModalButton::KeyEquivalent keyEquivalentFor(int index, const QString& title);
    // The index of the button that Escape finishes, when any.
    static std::optional<int> cancelIndex(const QStringList& titles);

    bool isSheet() const { return !m_sheetParent.isNull(); }

private:
    QIcon defaultTile() const;
    void finish(int code);
    void buildPanel();

    QList<QPointer<ModalButton>> m_buttons;
    QPointer<QCheckBox> m_suppression;
    QPointer<ModalPanel> m_panel;
    QPointer<QWidget> m_sheetParent;
    bool m_built = false;
};

} // namespace kestrove
