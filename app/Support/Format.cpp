/*
 * Turns file items, times and byte counts into the icons and texts that views show. Icons that
 * follow from a fixed name or an extension come out of a cache, while packages and the desktop's
 * special folders ask the theme on each call. Kind texts have a cache of their own behind a lock,
 * because listings also ask for them off the main thread. The date texts differ only in which time
 * formatter they use, and the size column decides whether there is a size to show before it leaves
 * the wording to `byteCount`.
 */
#include "Support/Format.h"

#include "FileCore/LocaleDates.h"
#include "FileCore/Remote/RemoteFileItem.h"
#include "FileOps/Naming.h"
#include "Support/BrowsedArchives.h"
#include "Support/FolderStyles.h"
#include "Support/Preferences.h"
#include "Support/ReadableIcon.h"
#include "Support/ScriptedRun.h"
#include "Support/TrashPlace.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserFolders.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QLocale>
#include <QRegularExpression>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <mutex>

namespace kestrove::Format {

namespace {

// Guards `kindCache`, which `kindText` reads and fills from several threads. The icon cache below
// has no lock and must stay on the main thread.
std::mutex kindLock;
QHash<QString, QString>& kindCache() {
    static QHash<QString, QString> cache;
    return cache;
}

QHash<QString, QIcon>& iconCache() {
    static QHash<QString, QIcon> cache;
    return cache;
}

QString standardised(const QByteArray& path) {
    // Trailing slashes go, so "/home/a/" and "/home/a" compare equal; the size test in the loop
    // keeps "/" itself from becoming empty.
    QByteArray p = FileUrl::standardizedPath(path);
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    return FileName::decode(p);
}

// The desktop's special folders, each drawn with its own themed icon.
const QHash<QString, QString>& specialFolders() {
    static const QHash<QString, QString> folders = [] {
        QHash<QString, QString> map;
        const QByteArray home = SupportPaths::home();
        auto add = [&](QStandardPaths::StandardLocation location, const char* icon) {
            const QString path = UserFolders::writableLocation(location);
            // A location that is unset, or that is the home folder itself, gets no entry here;
            // home is added last with its own icon. Where two locations share a path the later
            // `add` wins, so one folder for music and pictures gets the pictures icon.
            if (!path.isEmpty() && standardised(FileName::encode(path)) != standardised(home))
                map.insert(standardised(FileName::encode(path)), QString::fromLatin1(icon));
        };
        add(QStandardPaths::DesktopLocation, "user-desktop");
        add(QStandardPaths::DocumentsLocation, "folder-documents");
        add(QStandardPaths::DownloadLocation, "folder-download");
        add(QStandardPaths::MoviesLocation, "folder-videos");
        add(QStandardPaths::MusicLocation, "folder-music");
        add(QStandardPaths::PicturesLocation, "folder-pictures");
        map.insert(standardised(FileUrl::joinPath(home, "Public")), QStringLiteral("folder-publicshare"));
        map.insert(standardised(home), QStringLiteral("user-home"));
        return map;
    }();
    return folders;
}

QIcon themed(const QString& name, const QString& fallback) {
    QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull()) icon = QIcon::fromTheme(fallback);
    return icon;
}

// `make` runs only on a miss. Its result is stored even when it is a null icon, so a missing theme
// icon is not looked for again.
QIcon cached(const QString& key, const std::function<QIcon()>& make) {
    auto it = iconCache().constFind(key);
    if (it != iconCache().constEnd()) return *it;
    QIcon icon = make();
    iconCache().insert(key, icon);
    return icon;
}

// A broken link: the theme's link icon with its error emblem in the corner,
// drawn at whatever size is asked.
class BrokenLinkIconEngine : public QIconEngine {
public:
    BrokenLinkIconEngine(QIcon link, QIcon emblem) : m_link(std::move(link)), m_emblem(std::move(emblem)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        m_link.paint(painter, rect, Qt::AlignCenter, mode, state);
        // The emblem takes half the width but at least 8 pixels. QRect's `right()` is the last
        // pixel inside, hence the + 1: at 64 x 64 the emblem starts at 32 and fills 32 to 63.
        const int side = std::max(8, rect.width() / 2);
        m_emblem.paint(painter, QRect(rect.right() + 1 - side, rect.bottom() + 1 - side, side, side), Qt::AlignCenter,
                       mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap picture(size);
        // A new pixmap's content is undefined, so it has to be cleared before painting.
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return picture;
    }
    QIconEngine* clone() const override { return new BrokenLinkIconEngine(m_link, m_emblem); }
    QString key() const override { return QStringLiteral("kestrove.brokenlink"); }

private:
    QIcon m_link;
    QIcon m_emblem;
};

} // namespace

QString shortTime(const QTime& time) {
    QString pattern = QLocale().timeFormat(QLocale::ShortFormat);
    // "HH:mm:ss" becomes "HH:mm"; the rest of the locale's pattern stays.
    pattern.remove(QStringLiteral(":ss"));
    return QLocale().toString(time, pattern);
}

QString timeWithSeconds(const QTime& time) {
    QString pattern = QLocale().timeFormat(QLocale::ShortFormat);
    if (!pattern.contains(QStringLiteral("ss"))) {
        // After the minutes, in the locale's own separator.
        const qsizetype minutes = pattern.indexOf(QStringLiteral("mm"));
        if (minutes >= 0) {
            // Finds the hour letter nearest before the minutes; what stands between the two is the
            // separator. "HH.mm" becomes "HH.mm.ss", and "h:mm AP" becomes "h:mm:ss AP" because
            // the insertion goes right behind the minutes. A colon is used when nothing lies
            // between them.
            const qsizetype hours = pattern.lastIndexOf(QRegularExpression(QStringLiteral("[hH]")), minutes);
            const QString separator =
                hours >= 0 && hours + 1 < minutes ? pattern.mid(hours + 1, minutes - hours - 1) : QStringLiteral(":");
            pattern.insert(minutes + 2, separator + QStringLiteral("ss"));
        } else {
            pattern = QStringLiteral("HH:mm:ss");
        }
    }
    return QLocale().toString(time, pattern);
}

QIcon icon(const FileItem& item) {
    switch (item.kind) {
    case FileItem::Kind::symlink:
        if (item.flags & TrashPlace::brokenLinkFlag)
            return cached(QStringLiteral("brokenlink"), [] {
                // The QIcon takes ownership of the engine.
                return QIcon(new BrokenLinkIconEngine(
                    themed(QStringLiteral("inode-symlink"), QStringLiteral("emblem-symbolic-link")),
                    themed(QStringLiteral("emblem-error"), QStringLiteral("dialog-error"))));
            });
        return cached(QStringLiteral("symlink"), [] { return themed(QStringLiteral("inode-symlink"), QStringLiteral("emblem-symbolic-link")); });
    case FileItem::Kind::package: {
        const auto type = item.contentType();
        return themed(type ? type->iconName() : QString(), QStringLiteral("package-x-generic"));
    }
    case FileItem::Kind::folder: {
        const QUrl url = item.url();
        // The user's own style goes before the special folder's icon, and that before the plain
        // one. A hidden folder skips the special icons.
        if (auto styled = FolderStyles::icon(url)) return *styled;
        if (!(item.flags & FileItem::hiddenFlag)) {
            const auto special = specialFolders().constFind(standardised(item.path()));
            if (special != specialFolders().constEnd()) return themed(*special, QStringLiteral("folder"));
        }
        return cached(QStringLiteral("folder"), [] { return themed(QStringLiteral("inode-directory"), QStringLiteral("folder")); });
    }
    case FileItem::Kind::file:
    case FileItem::Kind::other:
        break;
    }
    // Lower case lets "PDF" and "pdf" share an entry, and the "ext:" prefix keeps an extension
    // such as "folder" away from the fixed keys above. The first item of an extension settles the
    // icon for the later ones.
    const QString ext = item.pathExtension().toLower();
    return cached(QStringLiteral("ext:") + ext, [&] {
        const auto type = item.contentType();
        if (!type) return themed(QStringLiteral("application-octet-stream"), QStringLiteral("text-x-generic"));
        QIcon icon = QIcon::fromTheme(type->iconName());
        if (icon.isNull()) icon = themed(type->genericIconName(), QStringLiteral("application-octet-stream"));
        // Some of the theme's small type icons are dark lines: lifted in the dark scheme.
        return ReadableIcon::of(icon);
    });
}

QString kindText(const FileItem& item) {
    if (item.kind == FileItem::Kind::folder) return L("Folder");
    if (item.kind == FileItem::Kind::other) {
        // What a server said an item is that is neither a file nor a folder.
        if (item.flags & RemoteFileItem::namedPipeFlag) return L("Named pipe");
        if (item.flags & RemoteFileItem::socketFlag) return L("Socket");
        if (item.flags & RemoteFileItem::deviceFlag) return L("Device");
    }
    if (item.kind == FileItem::Kind::symlink) {
        // "Link to PDF document": the kind its name gives. A listing never
        // follows a link (its target may sit on a mount that hangs); one
        // that looked and found nothing there says so.
        if (item.flags & TrashPlace::brokenLinkFlag) return L("Broken link");
        if (item.pathExtension().isEmpty()) return L("Link");
        // The copy is turned into a file, so the call below can't come back to this branch and
        // ends after one step.
        FileItem named = item;
        named.kind = FileItem::Kind::file;
        return L("Link to %1", kindText(named));
    }
    const QString ext = item.pathExtension();
    // The prefix keeps a package and a plain file with the same extension apart.
    const QString key = item.kind == FileItem::Kind::package ? QStringLiteral("pkg:") + ext : ext;
    {
        // The lock is let go before the type is looked up, so a slow lookup holds up no other
        // thread. Two threads may then work out the same text, and the later insert replaces the
        // earlier one.
        std::lock_guard guard(kindLock);
        auto it = kindCache().constFind(key);
        if (it != kindCache().constEnd()) return *it;
    }
    QString text;
    const auto type = item.contentType();
    // The default type only says that nothing was recognised, so "XYZ file" tells more. The test
    // for an empty comment also protects `text[0]` below.
    if (type && !type->comment().isEmpty() && !type->isDefault()) {
        text = type->comment();
        text[0] = text[0].toUpper();
    } else if (!ext.isEmpty()) {
        text = L("%1 file", ext.toUpper());
    } else {
        text = L("Document");
    }
    std::lock_guard guard(kindLock);
    kindCache().insert(key, text);
    return text;
}

QString displayName(const FileItem& item) {
    // An item of the Trash is shown by the name it gets back when put back,
    // not by the one the Trash gave it to keep names apart.
    const QString name = TrashPlace::putBackName(item).value_or(item.name);
    // The suffix has 10 characters: "Photos.localized" shows as "Photos".
    if (item.kind == FileItem::Kind::folder && name.endsWith(QStringLiteral(".localized")))
        return name.left(name.size() - 10);
    // Packages lose their extension whatever the setting says, and folders keep theirs: a dot in a
    // folder's name is part of the name.
    const bool hideExtension =
        item.kind == FileItem::Kind::package ||
        (item.kind != FileItem::Kind::folder && !Preferences::shared().showExtensions());
    if (hideExtension) {
        const Naming::Parts parts = Naming::split(name, false);
        if (!parts.ext.isEmpty()) return parts.base;
    }
    return name;
}

QString date(const std::optional<Date>& value, const QDateTime& now) {
    // A time within the first second of the Unix epoch, or before it, counts as no date.
    if (!value || value->unixSeconds() <= 1.0) return QStringLiteral("--");
    const QDateTime when = value->toDateTime().toLocalTime();
    const QLocale locale;
    // Both sides are calendar days in local time, not spans of 24 hours: at 00:01 a change made
    // two minutes earlier reads "Yesterday at 23:59".
    const QDate today = now.toLocalTime().date();
    if (when.date() == today) return L("Today at %1", shortTime(when.time()));
    if (when.date() == today.addDays(-1))
        return L("Yesterday at %1", shortTime(when.time()));
    // The day as the locale writes it: "Mar 5, 2024", "5. März 2024".
    return L("%1 at %2", LocaleDates::day(when.date(), "dMMMy", locale), shortTime(when.time()));
}

QString date(const std::optional<Date>& value) {
    return date(value, QDateTime::currentDateTime());
}

// Takes the same branches as `date`, so a change to the rules there belongs here too.
QString dateToTheSecond(const std::optional<Date>& value, const QDateTime& now) {
    if (!value || value->unixSeconds() <= 1.0) return QStringLiteral("--");
    const QDateTime when = value->toDateTime().toLocalTime();
    const QDate today = now.toLocalTime().date();
    if (when.date() == today) return L("Today at %1", timeWithSeconds(when.time()));
    if (when.date() == today.addDays(-1)) return L("Yesterday at %1", timeWithSeconds(when.time()));
    return L("%1 at %2", LocaleDates::day(when.date(), "dMMMy", QLocale()), timeWithSeconds(when.time()));
}

QString byteCount(int64_t bytes) {
    if (bytes == 0) return L("Zero bytes");
    if (bytes < 1000) return LN("%n byte", "%n bytes", bytes);
    // Each unit is a translatable text of its own ("%1 GB"): some languages
    // write it otherwise ("Go", "ГБ") or before the number.
    static const char* const units[] = {"%1 KB", "%1 MB", "%1 GB", "%1 TB", "%1 PB", "%1 EB"};
    double value = double(bytes);
    int unit = -1;
    // The step comes at 999.5 and not at 1000 because kilobytes are rounded to whole numbers:
    // 999,600 bytes would read as 1000 KB, but go one unit further to 0.9996 and show as "1 MB".
    // From 1000 bytes up the loop runs at least once, so `unit` is no longer -1 when it is used as
    // an index, and it stops at 5, the last entry.
    while (value >= 999.5 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    // Kilobytes whole, megabytes with one decimal, larger units with two.
    const int decimals = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
    QString number = QLocale().toString(value, 'f', decimals);
    // Only decimals are trimmed; without this test "100" KB would shrink to "1". "1.20" becomes
    // "1.2", and "2.0" loses its zero and then the bare decimal point.
    if (decimals > 0) {
        const QChar point = QLocale().decimalPoint().at(0);
        while (number.endsWith(u'0')) number.chop(1);
        if (number.endsWith(point)) number.chop(1);
    }
    return L(units[unit], number);
}

QString sizeColumn(const FileItem& item, std::optional<int64_t> folderSize) {
    switch (item.kind) {
    case FileItem::Kind::symlink: return QStringLiteral("--");
    // A package of size 0 shows no size, while an empty file reads "Zero bytes".
    case FileItem::Kind::package: return item.size == 0 ? QStringLiteral("--") : byteCount(item.size);
    case FileItem::Kind::folder: return folderSize ? byteCount(*folderSize) : QStringLiteral("--");
    case FileItem::Kind::other:
        // A pipe, socket or device on a server holds no bytes of its own.
        if (item.flags & (RemoteFileItem::namedPipeFlag | RemoteFileItem::socketFlag | RemoteFileItem::deviceFlag))
            return QStringLiteral("--");
        break;
    case FileItem::Kind::file: break;
    }
    return byteCount(item.size);
}

QString folderTitle(const QUrl& folder) {
    const QByteArray path = FileUrl::path(folder);
    // Paths are compared in standardised form, so a trailing slash does not hide the home folder.
    // The fixed titles are tried before the archive's name, and the folder's own name comes last;
    // a folder inside a browsed archive also ends there, since only the copy's root takes the
    // archive's name.
    if (standardised(path) == standardised(FileUrl::path(ScriptedRun::home()))) return L("Home");
    if (standardised(path) == u"/") return QStringLiteral("/");
    if (TrashPlace::isPlace(folder)) return L("Trash");
    // A browsed archive's copy goes by the archive's name, not its key.
    if (const auto copy = BrowsedArchives::containing(folder);
        copy && FileUrl::standardizedPath(FileUrl::path(copy->root)) == FileUrl::standardizedPath(path))
        return FileName::displayText(copy->archiveName);
    return FileName::displayText(FileName::decode(FileUrl::lastPathComponent(FileUrl::standardizedPath(path))));
}

} // namespace kestrove::Format
