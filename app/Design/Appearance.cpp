#include "Design/Appearance.h"

#include "Design/Theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QIcon>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace kestrove {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// A variant that may arrive wrapped once or twice in D-Bus variants.
uint unwrap(QVariant value) {
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>(); ++i) value = value.value<QDBusVariant>().variant();
    return value.toUInt();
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
    p.setColor(QPalette::Highlight, QColor(0x8b, 0x93, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6a, 0x6a, 0x70));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6a, 0x6a, 0x70));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6a, 0x6a, 0x70));
    return p;
}

} // namespace

Appearance& Appearance::shared() {
    static Appearance* instance = new Appearance; // kept until quit
    return *instance;
}

Appearance::Appearance() {
    std::optional<Scheme> fromDesktop;
    QDBusInterface portal(portalService, portalPath, portalSettings, QDBusConnection::sessionBus());
    if (portal.isValid()) {
        portal.setTimeout(500);
        const QDBusMessage reply = portal.call(QStringLiteral("Read"), appearanceGroup, colorSchemeKey);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            fromDesktop = fromPortalValue(unwrap(reply.arguments().first()));
        QDBusConnection::sessionBus().connect(portalService, portalPath, portalSettings,
                                              QStringLiteral("SettingChanged"), this,
                                              SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    }
    if (!fromDesktop && qApp)
        fromDesktop = fromPaletteLightness(QApplication::palette().color(QPalette::Window).lightness());
    m_desktop = fromDesktop.value_or(Scheme::light);
}

std::optional<Appearance::Scheme> Appearance::fromPortalValue(uint value) {
    if (value == 1) return Scheme::dark;
    if (value == 2) return Scheme::light;
    return std::nullopt;
}

Appearance::Scheme Appearance::fromPaletteLightness(int windowLightness) {
    return windowLightness < 128 ? Scheme::dark : Scheme::light;
}

void Appearance::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != appearanceGroup || key != colorSchemeKey) return;
    setDesktop(fromPortalValue(unwrap(value.variant())).value_or(Scheme::light));
}

void Appearance::setDesktop(Scheme scheme) {
    const Scheme before = this->scheme();
    m_desktop = scheme;
    if (this->scheme() != before) apply();
}

void Appearance::force(Scheme scheme) {
    const Scheme before = this->scheme();
    m_forced = scheme;
    if (this->scheme() != before || !qApp->property("kestroveAppearanceApplied").toBool()) apply();
}

void Appearance::apply() {
    if (!qobject_cast<QApplication*>(qApp)) return;
    qApp->setProperty("kestroveAppearanceApplied", true);
    // Fusion draws every control from the palette, so both schemes look whole.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    QApplication::setPalette(isDark() ? darkPalette() : QApplication::style()->standardPalette());
    // Breeze has a variant drawn for dark backgrounds.
    const QString theme = QIcon::themeName();
    if (theme == u"breeze" || theme == u"breeze-dark")
        QIcon::setThemeName(isDark() ? QStringLiteral("breeze-dark") : QStringLiteral("breeze"));
    for (QWidget* w : QApplication::topLevelWidgets()) w->update();
    Q_EMIT changed();
}

void Appearance::keepCanvas(QWidget* widget) {
    const auto apply = [widget] {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, Theme::canvas());
        widget->setPalette(palette);
        widget->update();
    };
    apply();
    connect(&shared(), &Appearance::changed, widget, apply);
}

} // namespace kestrove
