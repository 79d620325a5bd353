/*
 * Puts up frameless dialogs whose buttons answer with integer codes, and hands the keyboard back
 * to where it was once they close. A PaneAlert collects texts and buttons, layout() turns them
 * into widgets on a ModalPanel, and run() or beginSheetModal() shows it or asks the installed
 * answerer instead. Clicks, key equivalents and Escape end in the panel's done() with a button's
 * tag, which comes back as run()'s result or through the completion. A sheet's panel can outlive
 * its alert, so the callbacks hold weak pointers to the panel and buttons and check an orphan mark
 * before touching the alert.
 */
#include "Design/Modal.h"

#include "Design/Appearance.h"
#include "Design/ColorViews.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWindow>
#include <cmath>

namespace kestrove {

namespace {

// The text itself is the lookup key, so one without a translation, such as a sentence with a name
// already filled in, comes back unchanged.
QString localized(const QString& text) {
    return QCoreApplication::translate("Kestrove", text.toUtf8().constData());
}

// Objects that are not widgets, such as the QWindow a key event reaches first, give false, and so
// do widgets in another window opened from this one.
bool isInside(QObject* object, const QWidget* window) {
    auto* widget = qobject_cast<QWidget*>(object);
    return widget && widget->window() == window;
}

// The widget to give the keyboard back to once an alert over `host` closes:
// the one that had it, else the one its window last gave it to.
QPointer<QWidget> focusBefore(const QWidget* host) {
    // Null while none of the application's windows is active, hence the fallback to what the host
    // window remembers.
    if (QWidget* focused = QApplication::focusWidget()) return focused;
    return host ? host->window()->focusWidget() : nullptr;
}

// The alert has closed: where the keys go now is the window's again, unless
// something else took them meanwhile.
void giveFocusBack(const QPointer<QWidget>& before, const QWidget* panel) {
    QWidget* now = QApplication::focusWidget();
    // A visible widget outside the panel already has the keys, so they stay there. Focus left on a
    // hidden widget or inside the panel does not count.
    if (now && now->window() != panel && now->isVisible()) return;
    // The remembered widget may have been destroyed, hidden or disabled while the alert was up, or
    // may belong to the panel itself; then the focus is left alone.
    if (!before || before->window() == panel || !before->isVisible() || !before->isEnabled()) return;
    before->window()->activateWindow();
    before->setFocus(Qt::OtherFocusReason);
}

// Keeps the keys for the widget that had them when an alert came up: they
// go back to it when the alert closes, when the windowing system activates
// the closed alert late, and when the alert goes while it still holds them.
class FocusReturn final : public QObject {
public:
    static constexpr const char* name = "kestroveFocusReturn";

    // The panel's one keeper, made on first use; it now returns to `before`.
    static FocusReturn* over(ModalPanel* panel, QPointer<QWidget> before) {
        // The class has no Q_OBJECT, so the search cannot tell its type and goes by object name.
        // The cast holds just as long as no other direct child of a panel bears that name.
        auto* keeper = static_cast<FocusReturn*>(
            panel->findChild<QObject*>(QLatin1String(name), Qt::FindDirectChildrenOnly));
        if (!keeper) keeper = new FocusReturn(panel);
        keeper->m_before = std::move(before);
        return keeper;
    }
    // Runs when the panel deletes its children. The return is queued because the panel is still
    // being torn down at this point.
    ~FocusReturn() override { later(); }

    void now() const { giveFocusBack(m_before, m_panel.data()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An activation that arrives after the panel was hidden would leave the keys with an
        // invisible window. The event itself is passed on.
        if (watched == m_panel && event->type() == QEvent::WindowActivate && !m_panel->isVisible()) later();
        return false;
    }

private:
    explicit FocusReturn(ModalPanel* panel) : QObject(panel), m_panel(panel) {
        setObjectName(QLatin1String(name));
        panel->installEventFilter(this);
    }
    // Waits for the event loop, so that the activation or destruction in progress finishes first.
    // The remembered widget is the timer's context: if it is destroyed meanwhile, the call is
    // dropped. The lambda holds no pointer to this object, which may be gone by then.
    void later() const {
        if (!m_before) return;
        const QPointer<QWidget> before = m_before;
        const QPointer<const QWidget> panel(m_panel.data());
        QTimer::singleShot(0, before, [before, panel] { giveFocusBack(before, panel.data()); });
    }

    QPointer<ModalPanel> m_panel;
    QPointer<QWidget> m_before;
};

// Not owned: whoever installs an answerer must keep it alive until another, or null, replaces it.
PaneAlert::Answerer* installedAnswerer = nullptr;

} // namespace

// MARK: ModalPanel

ModalPanel::ModalPanel(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("ModalPanel"));
    setAttribute(Qt::WA_StyledBackground, false);
}

// QDialog calls this for Escape and for a close request. The base version is left out on purpose
// of the rule that closing needs an answer: the panel stays open unless onCancel calls done().
void ModalPanel::reject() {
    if (onCancel) onCancel();
}

void ModalPanel::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Installed on the application, the filter sees keys before the focused control does. It stays
    // there just while the panel is shown, and hideEvent takes it off again.
    qApp->installEventFilter(this);
    if (initialFirstResponder) initialFirstResponder->setFocus(Qt::OtherFocusReason);
}

void ModalPanel::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    QDialog::hideEvent(event);
}

void ModalPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::canvas());
}

void ModalPanel::mousePressEvent(QMouseEvent* event) {
    // The window handle is null until the native window exists. From here the windowing system
    // runs the drag, so the press is not passed on.
    if (event->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        return;
    }
    QDialog::mousePressEvent(event);
}

// Qt first sends ShortcutOverride, then KeyPress. Accepting the first keeps the application's
// shortcuts from taking the key; the action waits for the second, or one stroke would click twice.
// Keys for other windows pass through untouched.
bool ModalPanel::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !isInside(watched, this))
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    ModalButton* target = nullptr;
    // The first enabled, visible button that matches wins, and it goes before the cancel keys
    // below: a button on Escape is clicked, while reject() serves panels that have none.
    for (ModalButton* button : findChildren<ModalButton*>())
        if (button->isEnabled() && button->isVisibleTo(this) &&
            ModalButton::matches(button->keyEquivalent(), key->key(), key->modifiers())) {
            target = button;
            break;
        }
    // Escape counts without modifiers, the keypad flag aside; Ctrl+Period is the second way to
    // cancel.
    const bool cancelKey = (key->key() == Qt::Key_Escape && !(key->modifiers() & ~Qt::KeypadModifier)) ||
                           (key->key() == Qt::Key_Period && key->modifiers() == Qt::ControlModifier);
    if (!target && !cancelKey) return QDialog::eventFilter(watched, event);
    event->accept();
    if (type == QEvent::KeyPress) {
        if (target)
            target->click();
        else
            reject();
    }
    return true;
}

// MARK: ModalButton

ModalButton::ModalButton(QWidget* parent) : QPushButton(parent) {
    // QDialog would otherwise pick a default button and press it on Return by itself; here Return
    // goes through the key equivalents.
    setAutoDefault(false);
    setDefault(false);
    setFlat(true);
    setCursor(Qt::ArrowCursor);
    setFont(Theme::systemFont(13, QFont::Medium));
    setFixedHeight(30);
    setMinimumWidth(84);
    setAttribute(Qt::WA_Hover);
    // Reached with Tab but not by clicking, so a click leaves the focus in a text field of the
    // dialog.
    setFocusPolicy(Qt::TabFocus);
}

void ModalButton::setRole(Role role) {
    m_role = role;
    update();
    updateGeometry();
}

void ModalButton::setHasDestructiveAction(bool destructive) {
    m_destructive = destructive;
    if (destructive) setRole(Role::destructive);
}

bool ModalButton::matches(KeyEquivalent key, int qtKey, Qt::KeyboardModifiers modifiers) {
    // The Enter key of the numeric keypad carries this flag and has to match as a plain Return.
    // Other modifiers still count: Shift+Return matches nothing and reaches the focused control.
    modifiers &= ~Qt::KeypadModifier;
    switch (key) {
    case KeyEquivalent::none:
        return false;
    case KeyEquivalent::returnKey:
        return (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter) && !modifiers;
    case KeyEquivalent::escape:
        return qtKey == Qt::Key_Escape && !modifiers;
    case KeyEquivalent::commandD:
        return qtKey == Qt::Key_D && modifiers == Qt::ControlModifier;
    }
    return false;
}

QColor ModalButton::fill(Role role, bool hovering, bool pressed, bool dark) {
    QColor color;
    switch (role) {
    case Role::primary:
        color = Theme::color(Theme::Role::accent, dark);
        break;
    case Role::secondary:
        color = Theme::color(hovering ? Theme::Role::chipHover : Theme::Role::chip, dark);
        break;
    case Role::destructive:
        color = QColor(dark ? 0xFF453A : 0xFF3B30);
        break;
    }
    // Moves each channel 12% of the way to white. For the light scheme's red, 0xFF3B30, green goes
    // from 59 to 59 + 196 × 0.12 ≈ 83 and blue from 48 to about 73. The secondary role has its own
    // hover colour instead.
    if (hovering && role != Role::secondary) {
        const QColor c = color.toRgb();
        color = QColor::fromRgbF(c.redF() + (1 - c.redF()) * 0.12f, c.greenF() + (1 - c.greenF()) * 0.12f,
                                 c.blueF() + (1 - c.blueF()) * 0.12f, c.alphaF());
    }
    // Replaces the colour's own alpha rather than multiplying it.
    if (pressed) color.setAlphaF(0.8f);
    return color;
}

QSize ModalButton::sizeHint() const {
    // Rounded up so that the last glyph is not cut: a text 60.2 wide gives 61, and 93 with 16 of
    // padding on each side. Short titles can give less than 84; the minimum width takes over
    // there.
    const int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
    return {width + 32, 30};
}

QSize ModalButton::minimumSizeHint() const {
    return {84, 30};
}

void ModalButton::paintEvent(QPaintEvent*) {
    const bool dark = Appearance::shared().isDark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.45);
    QPainterPath shape;
    // The border's pen is 0.5 wide and centred on the path, so an inset of 0.25 keeps its outer
    // half within the widget.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    shape.addRoundedRect(box, 8, 8);
    // A disabled button shows no hover colour even with the pointer over it.
    const QColor filled = fill(m_role, m_hovering && isEnabled(), isDown(), dark);
    p.fillPath(shape, filled);
    if (m_role == Role::secondary) {
        p.setPen(QPen(Theme::color(Theme::Role::cardBorder, dark), 0.5));
        p.drawPath(shape);
    }
    // Inset by 1, the ring's 2 wide pen ends right at the box, and its radius of 7 gives an outer
    // curve of 8 like the pill's.
    if (hasFocus() && m_keyboardFocus) {
        QColor ring = Theme::color(Theme::Role::accent, dark);
        ring.setAlphaF(0.5f);
        p.setPen(QPen(ring, 2));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 7, 7);
    }
    // On the accent, which is pale in the dark scheme, in black or white
    // as reads better; white on the red.
    const QColor title = m_role == Role::secondary ? palette().color(QPalette::ButtonText)
                         : m_role == Role::primary ? Theme::textOn(filled)
                                                   : QColor(Qt::white);
    p.setPen(title);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

void ModalButton::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QPushButton::enterEvent(event);
}

void ModalButton::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QPushButton::leaveEvent(event);
}

void ModalButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QPushButton::changeEvent(event);
}

void ModalButton::focusInEvent(QFocusEvent* event) {
    // Focus given by code or by window activation leaves this false. It is set before the base
    // class handles the event, as that asks for the repaint which reads it.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QPushButton::focusInEvent(event);
}

void ModalButton::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QPushButton::focusOutEvent(event);
}

// MARK: ModalIcon

QIcon ModalIcon::tile(const QString& symbol, const QColor& tint, double size) {
    return Theme::tile(symbol, tint, size, 0.42);
}

// MARK: PaneAlert

PaneAlert::Answerer* PaneAlert::setAnswerer(Answerer* answerer) {
    return std::exchange(installedAnswerer, answerer);
}

PaneAlert::PaneAlert() = default;

// The panel meets one of three ends: none was built, it is still in use and is left to finish as
// an orphan, or it is idle and deleted here along with the widgets it holds.
PaneAlert::~PaneAlert() {
    // An accessory that never joined the panel is the alert's to delete.
    if (accessoryView && !accessoryView->parent()) delete accessoryView.data();
    if (!m_panel) return;
    // A set m_sheetParent means a sheet whose finished handler has not run yet.
    if (m_panel->isVisible() || m_sheetParent) {
        // A sheet outlives its alert: it deletes itself when it finishes.
        m_panel->setProperty("kestroveOrphan", true);
        return;
    }
    // Deferred, since the alert may be destroyed from within a handler that the panel is still
    // running.
    m_panel->deleteLater();
}

ModalPanel* PaneAlert::panel() {
    if (!m_panel) buildPanel();
    return m_panel;
}

void PaneAlert::buildPanel() {
    // Starts without a parent; run() and beginSheetModal() give it one when it is shown. It
    // survives closing, so the checkbox and accessory can still be read afterwards.
    m_panel = new ModalPanel;
    m_panel->setAttribute(Qt::WA_DeleteOnClose, false);
}

// Skips buttons destroyed meanwhile, so a position in this list can differ from the index behind a
// button's tag.
QList<ModalButton*> PaneAlert::buttons() const {
    QList<ModalButton*> list;
    for (const auto& b : m_buttons)
        if (b) list.append(b);
    return list;
}

// The first button gets Return whatever its title, even "Cancel"; Escape still finds that one
// through cancelIndex(). Titles are compared both as written and translated, because callers may
// pass either.
ModalButton::KeyEquivalent PaneAlert::keyEquivalentFor(int index, const QString& title) {
    using Key = ModalButton::KeyEquivalent;
    if (index == 0) return Key::returnKey;
    if (title == u"Cancel" || title == localized(QStringLiteral("Cancel"))) return Key::escape;
    if (title == u"Don't Save" || title == u"Don\u2019t Save" ||
        title == localized(QStringLiteral("Don't Save")))
        return Key::commandD;
    return Key::none;
}

// "Delete", "Cancel" gives 1 and a lone "OK" gives 0. "Save", "Discard" gives none, and Escape
// then does nothing, as neither is an obvious way out.
std::optional<int> PaneAlert::cancelIndex(const QStringList& titles) {
    const QString cancel = localized(QStringLiteral("Cancel"));
    for (int i = 0; i < titles.size(); ++i)
        if (titles[i] == cancel || titles[i] == u"Cancel") return i;
    if (titles.size() == 1) return 0;
    return std::nullopt;
}

int PaneAlert::contentWidth(const QList<int>& buttonWidths, int accessoryWidth) {
    int row = 0;
    for (int w : buttonWidths)
        row += std::max(w, 84);
    if (!buttonWidths.isEmpty()) row += 8 * int(buttonWidths.size() - 1);
    // The 48 is the footer's side margins, 24 each; the 106 is the body's two margins plus the 58
    // indent of the accessory. Buttons of 93 and 70 make a row of 93 + 84 + 8 = 185, so 233 loses
    // to the minimum of 440. An accessory of 400 gives 506, one of 600 is held at 640.
    return std::min(std::max({440, row + 48, accessoryWidth + 106}), 640);
}

ModalButton* PaneAlert::addButton(const QString& title) {
    auto* button = new ModalButton(panel());
    button->setText(localized(title));
    const int index = int(m_buttons.size());
    // Counted from m_buttons, which keeps the entries of destroyed buttons, so a tag is not handed
    // out twice.
    button->tag = firstButton + index;
    button->setKeyEquivalent(keyEquivalentFor(index, title));
    if (index == 0) button->setRole(ModalButton::Role::primary);
    button->setObjectName(QStringLiteral("PaneAlertButton%1").arg(index));
    // The panel may outlive the alert (a sheet), so the button finishes the panel itself.
    QPointer<ModalPanel> owner = panel();
    // The tag is copied at this point; changing the button's tag later does not change what a
    // click answers.
    QObject::connect(button, &QPushButton::clicked, button, [owner, tag = button->tag] {
        if (owner) owner->done(tag);
    });
    m_buttons.append(button);
    return button;
}

QCheckBox* PaneAlert::suppressionButton() {
    // Hidden on the panel until layout() moves it into the body, which happens just when
    // showsSuppressionButton is set. Asking for it alone does not show it.
    if (!m_suppression) {
        m_suppression = new QCheckBox(localized(QStringLiteral("Don't ask again")), panel());
        m_suppression->setObjectName(QStringLiteral("PaneAlertSuppression"));
        m_suppression->hide();
    }
    return m_suppression;
}

// An explicit symbol comes first, then the trash for a destructive button, then the style. So a
// critical alert with a destructive button shows the trash, and an informational one with an
// accessory shows the pencil.
QIcon PaneAlert::defaultTile() const {
    const QColor red(0xFF3B30), orange(0xFF9500);
    if (symbol) return ModalIcon::tile(*symbol, alertStyle == Style::critical ? red : Theme::accent(), 44);
    for (const auto& b : m_buttons)
        if (b && b->hasDestructiveAction()) return ModalIcon::tile(QStringLiteral("trash"), red, 44);
    switch (alertStyle) {
    case Style::warning:
        return ModalIcon::tile(QStringLiteral("exclamationmark"), orange, 44);
    case Style::critical:
        return ModalIcon::tile(QStringLiteral("exclamationmark"), red, 44);
    case Style::informational:
        break;
    }
    return ModalIcon::tile(accessoryView ? QStringLiteral("square.and.pencil") : QStringLiteral("info"),
                           Theme::accent(), 44);
}

void PaneAlert::layout() {
    if (m_buttons.isEmpty()) addButton(QStringLiteral("OK"));
    const QList<ModalButton*> list = buttons();
    // Red wins over the primary colour for the first button, also when its role was changed after
    // it was marked destructive.
    if (!list.isEmpty() && list.first()->hasDestructiveAction())
        list.first()->setRole(ModalButton::Role::destructive);
    // The widgets are made once, so texts, icon, accessory and buttons have to be set before the
    // first call. The steps above run on later calls too.
    if (m_built) return;
    m_built = true;
    ModalPanel* panel = this->panel();

    QList<int> widths;
    for (ModalButton* b : list)
        widths.append(b->sizeHint().width());
    QSize accessorySize;
    // WA_Resized is set once a widget was given a size explicitly; that size is then preferred to
    // its hint.
    if (accessoryView)
        accessorySize =
            accessoryView->testAttribute(Qt::WA_Resized) ? accessoryView->size() : accessoryView->sizeHint();
    const int width = contentWidth(widths, accessoryView ? accessorySize.width() : 0);

    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Ties the panel to its content's size: it cannot be resized by hand and follows when the
    // content changes.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    auto* body = new QWidget(panel);
    // With the width fixed, the wrapping labels can work out their height.
    body->setFixedWidth(width);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 24, 24, 20);
    bodyLayout->setSpacing(16);

    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    auto* tileView = new QLabel(body);
    tileView->setObjectName(QStringLiteral("PaneAlertTile"));
    tileView->setFixedSize(44, 44);
    tileView->setPixmap((icon ? *icon : defaultTile()).pixmap(QSize(44, 44), panel->devicePixelRatioF()));
    top->addWidget(tileView, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* title = new QLabel(DisplayName::quoted(localized(messageText)), body);
    title->setObjectName(QStringLiteral("PaneAlertMessage"));
    // Alerts quote names from outside (files, servers): never read as markup.
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setFont(Theme::systemFont(15, QFont::DemiBold));
    column->addWidget(title);
    if (!informativeText.isEmpty()) {
        auto* info = new QLabel(DisplayName::quoted(localized(informativeText)), body);
        info->setObjectName(QStringLiteral("PaneAlertInformative"));
        info->setTextFormat(Qt::PlainText);
        info->setWordWrap(true);
        info->setFont(Theme::systemFont(12.5));
        info->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QPalette pal = info->palette();
        pal.setColor(QPalette::WindowText, Theme::secondaryText());
        info->setPalette(pal);
        column->addWidget(info);
    }
    column->addStretch();
    top->addLayout(column, 1);
    bodyLayout->addLayout(top);

    if (accessoryView) {
        auto* row = new QHBoxLayout;
        // 44 of tile and 14 of spacing, which lines the row up with the text column.
        row->setContentsMargins(58, 0, 0, 0);
        // From here the panel's widget tree owns the accessory, so the alert's destructor leaves
        // it alone. Reparenting hides a widget, which is why show() follows.
        accessoryView->setParent(body);
        // At most what is left beside the margins and indent: 534 in an alert 640 wide.
        accessoryView->setFixedWidth(std::min(width - 106, accessorySize.width()));
        if (accessorySize.height() > 0) accessoryView->setFixedHeight(accessorySize.height());
        accessoryView->show();
        row->addWidget(accessoryView, 0, Qt::AlignLeft);
        row->addStretch();
        bodyLayout->addLayout(row);
    }
    if (showsSuppressionButton) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(58, 0, 0, 0);
        QCheckBox* box = suppressionButton();
        box->setParent(body);
        box->setFont(Theme::systemFont(12.5));
        box->show();
        row->addWidget(box);
        row->addStretch();
        bodyLayout->addLayout(row);
    }
    outer->addWidget(body);

    auto* separator = new ColorView(panel);
    separator->setColor(Theme::Role::hairline);
    separator->setFixedSize(width, 1);
    outer->addWidget(separator);

    auto* footer = new ColorView(panel);
    footer->setObjectName(QStringLiteral("PaneAlertFooter"));
    footer->setColor(Theme::dynamic(QColor::fromRgbF(0xF5 / 255.f, 0xF5 / 255.f, 0xF7 / 255.f, 0.7f),
                                    QColor::fromRgbF(0, 0, 0, 0.18f)));
    footer->setFixedWidth(width);
    auto* buttonRow = new QHBoxLayout(footer);
    buttonRow->setContentsMargins(24, 14, 24, 16);
    buttonRow->setSpacing(8);
    // Takes the spare width and so pushes the buttons to the right.
    buttonRow->addStretch(1);
    // The first button (the one on Return) sits at the right end.
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        (*it)->setParent(footer);
        (*it)->show();
        buttonRow->addWidget(*it);
    }
    outer->addWidget(footer);

    // Escape goes through the alert's cancel rule; the panel may outlive the
    // alert (a sheet), so the rule reads only the buttons themselves.
    QList<QPointer<ModalButton>> buttons = m_buttons;
    QPointer<ModalPanel> weakPanel = panel;
    // Titles and buttons are gathered together, so an index into one fits the other even after a
    // button was destroyed. They are read when Escape is pressed, not now: for "Delete", "Cancel"
    // the index is 1 and the panel finishes with 1001.
    panel->onCancel = [buttons, weakPanel] {
        QStringList titles;
        QList<ModalButton*> live;
        for (const auto& b : buttons)
            if (b) {
                titles.append(b->text());
                live.append(b);
            }
        if (const auto index = cancelIndex(titles); index && weakPanel) weakPanel->done(live[*index]->tag);
    };
    panel->setWindowTitle(DisplayName::windowTitle(DisplayName::quoted(messageText)));
    panel->adjustSize();
}

void PaneAlert::finish(int code) {
    if (m_panel) m_panel->done(code);
}

// An index outside the list does nothing. The panel is finished directly, so the button's clicked
// signal is not emitted.
void PaneAlert::press(int index) {
    const QList<ModalButton*> list = buttons();
    if (index >= 0 && index < list.size()) finish(list[index]->tag);
}

int PaneAlert::run(QWidget* parent) {
    layout();
    // Comes after layout(), as an answerer expects a finished alert, and before the panel is shown
    // or given a parent.
    if (installedAnswerer) return installedAnswerer->answer(*this);
    ModalPanel* panel = this->panel();
    QWidget* window = parent ? parent->window() : QApplication::activeWindow();
    // The panel may itself be the active window, and it cannot be its own parent.
    if (window == panel) window = nullptr;
    // The flags are passed again because setParent() without them would turn the panel into an
    // embedded child widget.
    panel->setParent(window, panel->windowFlags());
    panel->setWindowModality(Qt::ApplicationModal);
    // Noted before exec() moves the focus into the panel. The pointer is weak because the parent
    // window can be destroyed while exec() runs, taking the panel and its keeper along.
    const QPointer<FocusReturn> keeper = FocusReturn::over(panel, focusBefore(window));
    const int code = panel->exec();
    if (keeper) keeper->now();
    return code;
}

void PaneAlert::beginSheetModal(QWidget* window, std::function<void(int)> completion) {
    layout();
    // Without a window the alert is application-modal, still answering through the completion.
    QPointer<QWidget> host = window ? window->window() : nullptr;
    if (installedAnswerer) {
        const int code = installedAnswerer->answer(*this);
        // Still after this call returns, as for a shown sheet; dropped with its window.
        QObject* context = window ? static_cast<QObject*>(host.data()) : QCoreApplication::instance();
        QTimer::singleShot(0, context, [completion = std::move(completion), code] {
            if (completion) completion(code);
        });
        return;
    }
    ModalPanel* panel = this->panel();
    // Marks the sheet as running, for isSheet() and for the destructor, until the finished handler
    // clears it.
    m_sheetParent = host;
    panel->setParent(host, panel->windowFlags());
    panel->setWindowModality(host ? Qt::WindowModal : Qt::ApplicationModal);
    // An alert can be shown again; without this the completion of an earlier sheet would run a
    // second time. It drops the other connections to finished as well.
    QObject::disconnect(panel, &QDialog::finished, nullptr, nullptr);
    // Points into the alert, so the handler may use it just while the alert lives, which the
    // orphan mark tells.
    QPointer<QWidget>* sheetParent = &m_sheetParent;
    QObject::connect(panel, &QDialog::finished, panel,
                     [panel, sheetParent, keeper = FocusReturn::over(panel, focusBefore(host)),
                      completion = std::move(completion)](int code) {
                         const bool orphan = panel->property("kestroveOrphan").toBool();
                         // Has to come before the completion, which may destroy the alert. The
                         // destructor then finds an idle panel and deletes it; with the parent
                         // still set it would mark an orphan after the mark was read, and nothing
                         // would delete the panel.
                         if (!orphan) *sheetParent = nullptr;
                         // Before the answer is acted on, which may move the focus itself.
                         keeper->now();
                         if (completion) completion(code);
                         // Deferred because this handler runs inside the panel's own signal.
                         if (orphan) panel->deleteLater();
                     });
    if (host)
        panel->open();
    else
        panel->show(); // open() would make it window-modal, which blocks nothing without a parent
    if (panel->initialFirstResponder) panel->initialFirstResponder->setFocus(Qt::OtherFocusReason);
}

} // namespace kestrove
