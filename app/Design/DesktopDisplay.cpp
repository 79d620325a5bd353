/*
 * Combines what the GTK and KDE settings files and the desktop portal say about contrast and
 * animations into two flags, and passes on a change of either. A refresh starts two separate jobs,
 * one reading the files and one reaching the session bus. Their answers are stored per source, and
 * after each one both flags are worked out again from everything stored, so it does not matter
 * which source answers first. A changed contrast also goes to the theme, the widgets and the
 * window glass before the signal is sent.
 */
#include "Design/DesktopDisplay.h"

#include "Design/DesktopPortal.h"
#include "Design/Stage.h"
#include "Design/Theme.h"
#include "platform/KeyFile.h"
#include "platform/MountStall.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QWidget>

namespace kestrove {

namespace {

// Used both to ask and to recognise the answer, so the two places cannot drift apart.
const QString wishGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString wishGnomeAccessibility = QStringLiteral("org.gnome.desktop.a11y.interface");

// The value of `key` in `[section]` of an ini-style text (its last line,
// as the toolkits read it); none when absent.
std::optional<QByteArray> iniValue(const QByteArray& text, const QByteArray& section, const QByteArray& key) {
    std::optional<QByteArray> found;
    for (const KeyFile::Entry& entry : KeyFile::entries(text))
        if (entry.group == section && entry.key == key) found = entry.value;
    return found;
}

// An unknown word gives none rather than false, so the caller leaves that wish unset.
std::optional<bool> truth(const QByteArray& word) {
    const QByteArray w = word.toLower();
    if (w == "true" || w == "1" || w == "yes" || w == "on") return true;
    if (w == "false" || w == "0" || w == "no" || w == "off") return false;
    return std::nullopt;
}

QByteArray readSmallFile(const QByteArray& path) {
    MountStall::at(path);
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // At most 1 MiB (1 << 20 bytes) is read; a file that cannot be opened counts as empty text.
    return file.read(1 << 20);
}

// Either wish holds when one source makes it.
std::optional<bool> either(std::optional<bool> a, std::optional<bool> b) {
    if (a.value_or(false) || b.value_or(false)) return true;
    // This tests presence, not value: neither is true by now, so one that is present says false.
    // (none, false) gives false, (none, none) stays none.
    if (a || b) return false;
    return std::nullopt;
}

} // namespace

DesktopDisplay& DesktopDisplay::shared() {
    static DesktopDisplay* instance = new DesktopDisplay; // kept until quit
    return *instance;
}

DesktopDisplay::DesktopDisplay() {
    refresh();
}

bool DesktopDisplay::reduceMotion() const {
    return m_reduceMotion;
}

DesktopDisplay::Wishes DesktopDisplay::fromGtkSettings(const QByteArray& settingsIni) {
    Wishes wishes;
    // The key enables animations while the wish reduces them, hence the negation: "0" is read as
    // false and gives reduceMotion true.
    if (const auto animations = iniValue(settingsIni, "Settings", "gtk-enable-animations"))
        if (const auto on = truth(*animations)) wishes.reduceMotion = !*on;
    // Any other theme name is a definite false, not none.
    if (const auto theme = iniValue(settingsIni, "Settings", "gtk-theme-name"))
        wishes.highContrast = theme->toLower().startsWith("highcontrast");
    return wishes;
}

DesktopDisplay::Wishes DesktopDisplay::fromKdeGlobals(const QByteArray& kdeglobals) {
    Wishes wishes;
    if (const auto factor = iniValue(kdeglobals, "KDE", "AnimationDurationFactor")) {
        bool ok = false;
        const double value = factor->toDouble(&ok);
        // "0" reduces motion, "0.5" does not, and text that is no number leaves the wish unset.
        if (ok) wishes.reduceMotion = value <= 0;
    }
    // KDE's high-contrast colour schemes ("Breeze High Contrast", "HighContrast…").
    if (const auto scheme = iniValue(kdeglobals, "General", "ColorScheme")) {
        QByteArray name = scheme->toLower();
        // Without blanks and hyphens one search finds every spelling: "Breeze High Contrast"
        // becomes "breezehighcontrast".
        name.replace(' ', "").replace('-', "");
        wishes.highContrast = name.contains("highcontrast");
    }
    return wishes;
}

DesktopDisplay::Wishes DesktopDisplay::fromConfigFolder(const QByteArray& configHome) {
    Wishes all;
    const Wishes sources[] = {fromGtkSettings(readSmallFile(configHome + "/gtk-3.0/settings.ini")),
                              fromGtkSettings(readSmallFile(configHome + "/gtk-4.0/settings.ini")),
                              fromKdeGlobals(readSmallFile(configHome + "/kdeglobals"))};
    // Starting from none, false from GTK 3, nothing from GTK 4 and true from KDE end as true, in
    // whatever order they are taken.
    for (const Wishes& w : sources) {
        all.highContrast = either(all.highContrast, w.highContrast);
        all.reduceMotion = either(all.reduceMotion, w.reduceMotion);
    }
    return all;
}

void DesktopDisplay::refresh() {
    const QByteArray configHome = SupportPaths::configHome();
    // Reads run side by side on the pool: one started earlier may end later,
    // with the files as they were then. The files are read on their volume's
    // pool; the session bus, whose first reach waits, on the system pool.
    const quint64 read = ++m_reads;
    // The worker gets a copy of the path and calls a static function, so it touches no member.
    WorkPools::run(
        WorkPools::forPath(configHome), this, [configHome] { return fromConfigFolder(configHome); },
        [this, started = read](const Wishes& files) {
            // With reads 1 and 2 started, m_reads is 2 and the result of read 1 is dropped, even
            // if it arrives last.
            if (started == m_reads) setFiles(files);
        });
    WorkPools::run(
        WorkPools::system(), this, [] { return QDBusConnection::sessionBus().isConnected(); },
        [this, started = read](bool connected) {
            // Without a bus the portal's fields keep what they held, and the files still count.
            if (started != m_reads || !connected) return;
            QDBusConnection bus = QDBusConnection::sessionBus();
            // Subscribed once, however often refresh() runs, and before asking, so that a change
            // made after an answer was sent still arrives as a signal.
            if (!m_listening) {
                m_listening = true;
                DesktopPortal::connectSettingChanged(
                    bus, this, SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
            }
            const std::pair<QString, QString> asked[] = {
                {DesktopPortal::appearanceGroup, QStringLiteral("contrast")},
                {wishGnomeAccessibility, QStringLiteral("high-contrast")},
                {wishGnomeInterface, QStringLiteral("enable-animations")}};
            for (const auto& [group, key] : asked) {
                QDBusMessage message =
                    QDBusMessage::createMethodCall(DesktopPortal::service, DesktopPortal::path,
                                                   DesktopPortal::settings, QStringLiteral("Read"));
                message << group << key;
                auto* watcher =
                    new QDBusPendingCallWatcher(bus.asyncCall(message, DesktopPortal::timeoutMs), this);
                connect(watcher, &QDBusPendingCallWatcher::finished, this,
                        [this, group, key](QDBusPendingCallWatcher* call) {
                            call->deleteLater();
                            const QDBusMessage reply = call->reply();
                            // An error, such as a timeout or a key the portal does not know,
                            // leaves the stored value alone.
                            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                                return;
                            takePortalSetting(group, key, reply.arguments().first());
                        });
            }
        });
}

void DesktopDisplay::portalSettingChanged(const QString& group, const QString& key,
                                          const QDBusVariant& value) {
    // This takes off one wrapping; any further one comes off in takePortalSetting(), which replies
    // to Read share.
    takePortalSetting(group, key, value.variant());
}

void DesktopDisplay::takePortalSetting(const QString& group, const QString& key, const QVariant& wrapped) {
    const QVariant value = DesktopPortal::unwrapped(wrapped);
    if (group == DesktopPortal::appearanceGroup && key == u"contrast")
        m_portalContrast = value.toUInt();
    else if (group == wishGnomeAccessibility && key == u"high-contrast" && value.canConvert<bool>())
        m_portalHighContrast = value.toBool();
    else if (group == wishGnomeInterface && key == u"enable-animations" && value.canConvert<bool>())
        m_portalAnimations = value.toBool();
    else
        return;
    // Reached only when one of the three fields was stored; the signal also brings other settings,
    // which return above.
    apply();
}

void DesktopDisplay::setFiles(const Wishes& files) {
    // Replaced as a whole, so a wish that has gone from the files is withdrawn.
    m_files = files;
    apply();
}

void DesktopDisplay::apply() {
    // The sources are joined by "or": a portal contrast of 0 does not cancel a high-contrast theme
    // in the files. An empty m_portalContrast compares unequal to 1.
    const bool high = m_portalContrast == 1u || m_portalHighContrast.value_or(false) ||
                      m_files.highContrast.value_or(false);
    // Presence is tested first, so that a missing answer is not taken for animations turned off.
    const bool still = (m_portalAnimations && !*m_portalAnimations) || m_files.reduceMotion.value_or(false);
    if (high == m_highContrast && still == m_reduceMotion) return;
    const bool contrastChanged = high != m_highContrast;
    // Both flags are stored before anyone is told, so whoever asks reduceMotion() in response gets
    // the new value.
    m_highContrast = high;
    m_reduceMotion = still;
    if (contrastChanged) {
        Theme::setHighContrast(high);
        // Widgets exist only under a QApplication; with a plain core application, or none, the
        // cast gives null.
        if (qobject_cast<QApplication*>(qApp))
            for (QWidget* widget : QApplication::allWidgets())
                widget->update();
    }
    // The window stages and the theme page follow the glass notification.
    if (contrastChanged) WindowGlass::setReduceTransparency(high);
    Q_EMIT changed();
}

} // namespace kestrove
