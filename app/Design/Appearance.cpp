#include "Design/Appearance.h"

#include "Design/DesktopPortal.h"
#include "Design/SchemeColours.h"
#include "Design/Theme.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QWidget>
#include <algorithm>

namespace kestrove {

namespace {

const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString accentColorKey = QStringLiteral("accent-color");

uint unwrap(const QVariant& value) {
    return DesktopPortal::unwrapped(value).toUInt();
}

QPalette darkPalette() {
    QPalette p;
    const QColor window(0x1e, 0x1e, 0x22), base(0x16, 0x16, 0x1a), text(0xe8, 0xe8, 0xec);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window.lighter(115));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8a, 0x92));
    // The edge of controls drawn on the window or the base.
    p.setColor(QPalette::Mid, QColor(0x5c, 0x5c, 0x66));
    p.setColor(QPalette::Highlight, QColor(0x8b, 0x93, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6a, 0x6a, 0x70));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6a, 0x6a, 0x70));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6a, 0x6a, 0x70));
    return p;
}

// Fusion edges a check box in a shade darker than the window, which on a
// dark window is as dark as the box itself: there the box gets its edge in
// the palette's Mid instead; and it draws a chosen button a shade darker,
// which there can't be told from the others: there it is lighter. Light
// palettes are drawn as Fusion draws them.
class ControlStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_PanelButtonCommand && isDark(option->palette) && option->state.testFlag(State_On) &&
            !option->state.testFlag(State_Sunken)) {
            const auto draw = [&](auto chosen) {
                chosen.palette.setColor(QPalette::Button,
                                        chosen.palette.color(QPalette::Button).lighter(200));
                QProxyStyle::drawPrimitive(element, &chosen, painter, widget);
            };
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option))
                draw(QStyleOptionButton(*button));
            else
                draw(QStyleOption(*option));
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox || !isDark(option->palette)) return;
        // The keyboard focus keeps Fusion's highlighted edge.
        if (option->state.testFlag(State_HasFocus) && option->state.testFlag(State_KeyboardFocusChange))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(option->palette.color(QPalette::Mid), 1));
        // Where Fusion puts its edge.
        painter->translate(0.5, 0.5);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }

    // A tab bar that marks its selected tab (Appearance::marksSelectedTab)
    // draws that tab's title bold after a bar in the title's colour; the tab
    // is made as much wider.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
        if (element != CE_TabBarTabLabel || !tab || !marked(*tab, widget))
            return QProxyStyle::drawControl(element, option, painter, widget);
        QStyleOptionTab shown(*tab);
        QFont bold = painter->font();
        bold.setBold(true);
        // The bar's own text was shortened to fit in the plain font.
        const QRect room = subElementRect(SE_TabBarTabText, &shown, widget);
        shown.text = QFontMetrics(bold).elidedText(markedText(tab->text), Qt::ElideMiddle, room.width(),
                                                   Qt::TextShowMnemonic);
        painter->save();
        painter->setFont(bold);
        QProxyStyle::drawControl(element, &shown, painter, widget);
        painter->restore();
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
        if (type != CT_TabBarTab || !tab || !marked(*tab, widget)) return result;
        QFont bold = widget->font();
        bold.setBold(true);
        const int plain = widget->fontMetrics().horizontalAdvance(tab->text);
        const int shown = QFontMetrics(bold).horizontalAdvance(markedText(tab->text));
        if (tab->shape == QTabBar::RoundedNorth || tab->shape == QTabBar::RoundedSouth ||
            tab->shape == QTabBar::TriangularNorth || tab->shape == QTabBar::TriangularSouth)
            result.rwidth() += std::max(0, shown - plain);
        else
            result.rheight() += std::max(0, shown - plain);
        return result;
    }

private:
    static bool marked(const QStyleOptionTab& tab, const QWidget* widget) {
        return widget && tab.state.testFlag(State_Selected) && !tab.text.isEmpty() &&
               widget->property(Appearance::marksSelectedTab).toBool();
    }
    static QString markedText(const QString& text) { return Appearance::selectedTabMark + text; }

    static bool isDark(const QPalette& palette) {
        return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
    }
};

// Every theme colour under the other scheme, keyed by its value there, with
// its value under this one.
QHash<QRgb, QColor> schemeSwaps(bool dark) {
    QHash<QRgb, QColor> swaps;
    for (int r = 0; r <= int(Theme::Role::inactiveTabText); ++r) {
        const auto role = Theme::Role(r);
        swaps.insert(Theme::color(role, !dark).rgba(), Theme::color(role, dark));
    }
    for (Theme::Category category : Theme::allCategories)
        swaps.insert(Theme::color(category, !dark).rgba(), Theme::color(category, dark));
    return swaps;
}

// Widgets that took a theme colour into a palette of their own get the same
// colour for the new scheme; what they take from the application's palette
// follows by itself. All are worked out before any is set, since a parent's
// palette passes on to its children and would be swapped twice.
void swapWidgetColors(bool dark) {
    const QHash<QRgb, QColor> swaps = schemeSwaps(dark);
    QList<std::pair<QWidget*, QPalette>> changes;
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets) {
        if (!widget->testAttribute(Qt::WA_SetPalette)) continue;
        QPalette palette = widget->palette();
        bool changed = false;
        for (int g = 0; g < int(QPalette::NColorGroups); ++g) {
            const auto group = QPalette::ColorGroup(g);
            for (int r = 0; r < QPalette::NColorRoles; ++r) {
                const auto role = QPalette::ColorRole(r);
                if (!palette.isBrushSet(group, role)) continue;
                const QColor color = palette.color(group, role);
                const auto swap = swaps.constFind(color.rgba());
                if (swap == swaps.cend() || *swap == color) continue;
                palette.setColor(group, role, *swap);
                changed = true;
            }
        }
        if (changed) changes.append({widget, palette});
    }
    for (const auto& [widget, palette] : std::as_const(changes))
        widget->setPalette(palette);
}

} // namespace

QColor recolourForScheme(const QColor& color, bool dark) {
    const QHash<QRgb, QColor> swaps = schemeSwaps(dark);
    return swaps.value(color.rgba(), color);
}

Appearance& Appearance::shared() {
    static Appearance* instance = new Appearance; // kept until quit
    return *instance;
}

Appearance::Appearance() {
    // The first window is drawn in the palette's scheme; the desktop's answer
    // follows when it comes, so the start never waits for the portal.
    if (qApp) m_palette = fromPaletteLightness(QApplication::palette().color(QPalette::Window).lightness());
    m_desktop = m_palette;
    // Reaching the session bus the first time (connecting, greeting the bus)
    // waits, so it happens on a worker; the portal is then asked without
    // waiting, and its answer is applied when it arrives.
    WorkPools::run(
        WorkPools::system(), this, [] { return QDBusConnection::sessionBus().isConnected(); },
        [this](bool connected) {
            if (!connected) return;
            QDBusConnection bus = QDBusConnection::sessionBus();
            DesktopPortal::connectSettingChanged(bus, this,
                                                 SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
            QDBusMessage read = QDBusMessage::createMethodCall(
                DesktopPortal::service, DesktopPortal::path, DesktopPortal::settings, QStringLiteral("Read"));
            read << DesktopPortal::appearanceGroup << colorSchemeKey;
            auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, DesktopPortal::timeoutMs), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusMessage reply = call->reply();
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
                setDesktop(fromPortalValue(unwrap(reply.arguments().first())).value_or(m_palette));
            });
            QDBusMessage readAccent = QDBusMessage::createMethodCall(
                DesktopPortal::service, DesktopPortal::path, DesktopPortal::settings, QStringLiteral("Read"));
            readAccent << DesktopPortal::appearanceGroup << accentColorKey;
            auto* accent =
                new QDBusPendingCallWatcher(bus.asyncCall(readAccent, DesktopPortal::timeoutMs), this);
            connect(accent, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusMessage reply = call->reply();
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
                setAccent(accentFromPortalValue(reply.arguments().first()));
            });
        });
}

std::optional<Appearance::Scheme> Appearance::fromPortalValue(uint value) {
    if (value == 1) return Scheme::dark;
    if (value == 2) return Scheme::light;
    return std::nullopt;
}

Appearance::Scheme Appearance::fromPaletteLightness(int windowLightness) {
    return windowLightness < 128 ? Scheme::dark : Scheme::light;
}

std::optional<QColor> Appearance::accentFromPortalValue(const QVariant& wrapped) {
    const QVariant value = DesktopPortal::unwrapped(wrapped);
    double rgb[3] = {-1, -1, -1};
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentType() != QDBusArgument::StructureType || argument.currentSignature() != u"(ddd)")
            return std::nullopt;
        argument.beginStructure();
        argument >> rgb[0] >> rgb[1] >> rgb[2];
        argument.endStructure();
    } else {
        const QVariantList list = value.toList();
        if (list.size() != 3) return std::nullopt;
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            rgb[i] = list[i].toDouble(&ok);
            if (!ok) return std::nullopt;
        }
    }
    for (double component : rgb)
        if (!(component >= 0 && component <= 1)) return std::nullopt;
    return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
}

void Appearance::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != DesktopPortal::appearanceGroup) return;
    if (key == colorSchemeKey)
        setDesktop(fromPortalValue(unwrap(value.variant())).value_or(m_palette));
    else if (key == accentColorKey)
        setAccent(accentFromPortalValue(value.variant()));
}

void Appearance::setAccent(const std::optional<QColor>& accent) {
    if (accent == m_accent) return;
    m_accent = accent;
    if (m_applied) apply(scheme());
}

void Appearance::setDesktop(Scheme scheme) {
    const Scheme before = this->scheme();
    m_desktop = scheme;
    if (this->scheme() != before) apply(before);
}

void Appearance::force(std::optional<Scheme> scheme) {
    const Scheme before = this->scheme();
    m_forced = scheme;
    if (this->scheme() != before || !m_applied) apply(before);
}

void Appearance::applyAtLaunch() {
    if (!m_applied) apply(scheme());
}

void Appearance::apply(Scheme before) {
    if (!qobject_cast<QApplication*>(qApp)) return;
    m_applied = true;
    // Fusion draws every control from the palette, so both schemes look whole.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new ControlStyle(fusion));
    QPalette palette = isDark() ? darkPalette() : QApplication::style()->standardPalette();
    if (m_accent) {
        // The selection in the desktop's accent, its text in whichever of
        // black and white reads better on it.
        palette.setColor(QPalette::Highlight, *m_accent);
        palette.setColor(QPalette::HighlightedText, Theme::textOn(*m_accent));
    }
    QApplication::setPalette(palette);
    // Breeze has a variant drawn for dark backgrounds.
    const QString theme = QIcon::themeName();
    if (theme == u"breeze" || theme == u"breeze-dark")
        QIcon::setThemeName(isDark() ? QStringLiteral("breeze-dark") : QStringLiteral("breeze"));
    if (before != scheme()) swapWidgetColors(isDark());
    for (QWidget* w : QApplication::allWidgets())
        w->update();
    Q_EMIT changed();
}

void Appearance::keepCanvas(QWidget* widget) {
    follow(widget, [widget] {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, Theme::canvas());
        widget->setPalette(palette);
        widget->update();
    });
}

void Appearance::follow(QObject* context, std::function<void()> apply) {
    apply();
    connect(&shared(), &Appearance::changed, context, std::move(apply));
}

} // namespace kestrove
