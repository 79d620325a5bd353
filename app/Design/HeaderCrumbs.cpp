/*
 * Works out the folders above a pane's folder and turns them into the row of chips in its header.
 * HeaderView::rebuildCrumbs drives it: chain walks upwards to a landmark, crumbs folds a long
 * chain, overflowed yields the folders that the fold hides, and title names each one. File URLs
 * are walked by their path, while other schemes go through one process-wide Remote pointer, which
 * is null until setRemote is called. The chips hold callbacks that forward clicks and drops to the
 * header's own handlers.
 */
#include "Design/HeaderCrumbs.h"

#include "Design/Appearance.h"
#include "Design/HeaderView.h"
#include "Design/Symbols.h"
#include "Support/BrowsedArchives.h"
#include "Support/DisplayName.h"
#include "Support/FolderStyles.h"
#include "Support/ScriptedRun.h"
#include "Support/TrashPlace.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

namespace kestrove {

namespace HeaderCrumbs {

namespace {

// Hands out the pointer by reference, so that setRemote can assign through it. It is not owned:
// nothing here deletes it.
Remote*& installedRemote() {
    static Remote* remote = nullptr;
    return remote;
}

bool isLocal(const QUrl& url) {
    return url.scheme() == QLatin1String("file");
}

QByteArray homePath() {
    return FileUrl::standardizedPath(FileUrl::path(ScriptedRun::home()));
}

} // namespace

void setRemote(Remote* remote) {
    installedRemote() = remote;
}

Remote* remote() {
    return installedRemote();
}

QList<QByteArray> volumeParents() {
    // When USER is unset or empty, the last component of the home path stands in for it. For "ann"
    // the last two entries are "/media/ann" and "/run/media/ann".
    QByteArray user = qgetenv("USER");
    if (user.isEmpty()) user = FileUrl::lastPathComponent(SupportPaths::home());
    return {"/mnt", "/media", "/media/" + user, "/run/media/" + user};
}

QList<QUrl> chain(const QUrl& url, const QByteArray& home, const QList<QByteArray>& parents) {
    QList<QUrl> result;
    if (isLocal(url)) {
        const QUrl standard = FileUrl::standardized(url);
        if (FileUrl::path(standard) == "/" || TrashPlace::isPlace(standard)) return {};
        // The walk begins at the parent, so the home test applies to ancestors and not to url
        // itself. With home "/home/ann", "/home/ann/docs/x" gives [/home/ann, /home/ann/docs], but
        // "/home/ann" gives [/, /home].
        QUrl cur = FileUrl::parent(standard);
        for (;;) {
            result.prepend(cur);
            const QByteArray path = FileUrl::path(cur);
            if (path == "/" || path == home) break;
            // Above "/media/ann/usb/photos" the walk stops at "/media/ann/usb" and gives that one
            // folder. Above "/media/ann/usb" it starts at "/media/ann", which is itself a volume
            // parent, so it goes on and gives [/, /media, /media/ann].
            const QUrl parent = FileUrl::parent(cur);
            // cur is a volume's root ("/media/<user>" itself only holds volumes).
            if (parents.contains(FileUrl::path(parent)) && !parents.contains(path)) break;
            cur = parent;
        }
        return result;
    }
    Remote* remote = installedRemote();
    if (!remote) return {};
    const auto path = remote->path(url);
    if (!path || *path == QLatin1String("/")) return {};
    // A path "/a/b" has two separators and gives two folders, "/" and "/a". The count also bounds
    // the loop should parent() keep returning a URL that never reaches "/".
    QUrl cur = remote->parent(url);
    // A chain never holds more folders than the path has separators.
    for (qsizetype guard = path->count(QLatin1Char('/')); guard > 0; --guard) {
        result.prepend(cur);
        const auto curPath = remote->path(cur);
        if (!curPath || *curPath == QLatin1String("/")) break;
        cur = remote->parent(cur);
    }
    return result;
}

QList<QUrl> chain(const QUrl& url) {
    // Inside a browsed archive's copy the crumbs start at the archive.
    if (const auto copy = BrowsedArchives::containing(url)) {
        const QByteArray root = FileUrl::standardizedPath(FileUrl::path(copy->root));
        QList<QUrl> result;
        // Each pass steps up before it prepends, so the copy's root ends up as the first entry,
        // and the root itself gives an empty list. The test for "/" ends the walk if the root is
        // not met on the way.
        for (QUrl cur = FileUrl::standardized(url);
             FileUrl::path(cur) != "/" && FileUrl::standardizedPath(FileUrl::path(cur)) != root;) {
            cur = FileUrl::parent(cur);
            result.prepend(cur);
        }
        return result;
    }
    return chain(url, homePath(), volumeParents());
}

QList<std::optional<QUrl>> crumbs(const QList<QUrl>& chain) {
    QList<std::optional<QUrl>> result;
    if (chain.size() >= 5) {
        // Five folders A B C D E become A, none, D, E. The empty optional is what rebuildCrumbs
        // turns into the "…" chip.
        result = {chain.first(), std::nullopt, chain[chain.size() - 2], chain.last()};
    } else {
        for (const QUrl& url : chain)
            result.append(url);
    }
    return result;
}

QList<QUrl> overflowed(const QList<QUrl>& chain) {
    if (chain.size() < 5) return {};
    // Leaves out the first and the last two: of A B C D E, mid(1, 2) keeps B and C. The threshold
    // of five must stay equal to the one in crumbs, or folders would be hidden with no chip to
    // reach them.
    return chain.mid(1, chain.size() - 3);
}

QString title(const QUrl& folder, const QByteArray& home) {
    if (!isLocal(folder)) {
        Remote* remote = installedRemote();
        return remote ? remote->title(folder) : QCoreApplication::translate("Kestrove", "Server");
    }
    const QByteArray path = FileUrl::path(folder);
    if (path == home) return L("Home");
    if (path == "/") return L("Computer");
    if (TrashPlace::isPlace(folder)) return L("Trash");
    // Just the root of the copy takes the archive's name; folders deeper inside fall through to
    // their own last component.
    if (const auto copy = BrowsedArchives::containing(folder);
        copy && FileUrl::standardizedPath(FileUrl::path(copy->root)) == FileUrl::standardizedPath(path))
        return copy->archiveName;
    return FileUrl::lastComponent(folder);
}

QString title(const QUrl& folder) {
    return title(folder, homePath());
}

} // namespace HeaderCrumbs

void HeaderView::rebuildCrumbs(const QUrl& url) {
    const QList<QUrl> chain = HeaderCrumbs::chain(url);
    // The folders above, then the folder shown as the last segment.
    QList<std::optional<QUrl>> crumbs = HeaderCrumbs::crumbs(chain);
    crumbs.append(url);
    const QList<QUrl> hidden = HeaderCrumbs::overflowed(chain);
    CrumbsShown shown{crumbs, hidden, {}, {}, devicePixelRatioF()};
    for (const std::optional<QUrl>& crumb : crumbs) {
        // The overflow crumb gets an empty title and style, which keeps both lists aligned with
        // crumbs by index.
        shown.titles.append(crumb ? HeaderCrumbs::title(*crumb) : QString());
        const std::optional<FolderStyles::Style> style = crumb ? FolderStyles::style(*crumb) : std::nullopt;
        shown.styles.append(style ? QStringLiteral("%1\n%2").arg(style->symbol.value_or(QString()),
                                                                 style->color.value_or(QString()))
                                  : QString());
    }
    // Every change of the folder shows its location again: the same crumbs stay.
    if (m_crumbsShown == shown) return;
    m_crumbsShown = shown;
    // takeAt hands over the layout item but not its widget, so each is disposed of separately. The
    // widget goes through deleteLater because this can run inside a chip's own click handler, and
    // it is hidden at once so that it does not linger over the new row.
    while (QLayoutItem* item = m_crumbsRow->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    QPointer<HeaderView> self(this);
    for (qsizetype i = 0; i < crumbs.size(); ++i) {
        if (i > 0) {
            auto* separator = new QLabel(m_crumbs);
            separator->setObjectName(QStringLiteral("crumbSeparator"));
            // Tinted anew when the scheme changes, as the chips' text is.
            const auto tint = [separator, ratio = devicePixelRatioF()] {
                separator->setPixmap(HeaderPalette::tinted(Symbols::icon(QStringLiteral("chevron.compact.right")),
                                                           HeaderPalette::tertiaryText(), 12, ratio));
            };
            tint();
            // The separator is the context object, so the connection ends when a rebuild deletes
            // it.
            connect(&Appearance::shared(), &Appearance::changed, separator, tint);
            m_crumbsRow->addWidget(separator);
            separator->show();
        }
        CrumbChip* chip = nullptr;
        if (!crumbs[i]) {
            chip = new CrumbChip(QStringLiteral("…"), std::nullopt, m_crumbs);
            QPointer<CrumbChip> weakChip(chip);
            // The hidden folders are captured by value, and the menu is built at the click, so its
            // titles are looked up at that moment.
            chip->onClick = [self, weakChip, hidden] {
                if (self && weakChip) self->popUp(self->makeCrumbMenu(hidden), weakChip);
            };
        } else {
            const QUrl folder = *crumbs[i];
            chip = new CrumbChip(DisplayName::shown(shown.titles[i]), folder, m_crumbs);
            chip->onClick = [self, folder] {
                if (self && self->onNavigate) self->onNavigate(folder);
            };
            chip->onDrop = [self, folder](const QList<QUrl>& urls, Qt::DropAction operation) {
                return self && self->onDrop && self->onDrop(urls, folder, operation);
            };
            chip->dropOperation = [self, folder](const QMimeData* data, Qt::DropActions allowed,
                                                 Qt::KeyboardModifiers modifiers) {
                // Ignoring the action refuses the drag when the header is gone or has no drag
                // rules set.
                if (!self || !self->dropOperation) return Qt::IgnoreAction;
                return self->dropOperation(data, allowed, modifiers, folder);
            };
        }
        chip->setObjectName(i == crumbs.size() - 1 ? QStringLiteral("currentCrumb")
                                                   : QStringLiteral("crumb"));
        m_crumbsRow->addWidget(chip);
        chip->show();
    }
}

QMenu* HeaderView::makeCrumbMenu(const QList<QUrl>& folders) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("crumbMenu"));
    QPointer<HeaderView> self(this);
    for (const QUrl& folder : folders) {
        // A literal "&" is doubled, or it would mark a mnemonic.
        QAction* action = menu->addAction(
            DisplayName::shown(HeaderCrumbs::title(folder)).replace(u'&', QStringLiteral("&&")));
        action->setData(folder);
        connect(action, &QAction::triggered, this, [self, action] {
            const QVariant data = action->data();
            if (self && self->onNavigate && data.canConvert<QUrl>()) self->onNavigate(data.toUrl());
        });
    }
    return menu;
}

} // namespace kestrove
