/*
 * Turns paths between their full form and the short one with "~", and search kinds into stored
 * names and back. Both directions take the home folder from homeText(), without its closing slash,
 * so they agree on where it ends.
 */
#include "FileOps/Rules/RuleText.h"

#include "platform/FileName.h"
#include "platform/MountStall.h"
#include "platform/SupportPaths.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kestrove::RuleText {

QString kindName(SearchQuery::Kind kind) {
    return SearchQuery::rawValue(kind);
}

std::optional<SearchQuery::Kind> kindFromName(const QString& name) {
    return SearchQuery::fromRaw(name);
}

namespace {

QString homeText() {
    QByteArray home = SupportPaths::home();
    while (home.size() > 1 && home.endsWith('/'))
        home.chop(1);
    return FileName::decode(home);
}

} // namespace

QString abbreviatingHome(const QString& path) {
    const QString home = homeText();
    // With "/" as home, every absolute path would lie under "~", so nothing is shortened.
    if (home.isEmpty() || home == u"/") return path;
    if (path == home) return QStringLiteral("~");
    // The slash keeps a neighbour out: with home /home/u, the path /home/u2/x stays whole.
    if (path.startsWith(home + u'/')) return u'~' + path.mid(home.size());
    return path;
}

QString expandingTilde(const QString& path) {
    return expandedTilde(path).value_or(path);
}

std::optional<QString> expandedTilde(const QString& path) {
    if (!path.startsWith(u'~')) return path;
    const qsizetype slash = path.indexOf(u'/');
    // For "~guest/x" the slash is at 6, so five characters give "guest" and the rest is "/x".
    // Without a slash, -1 takes everything after the tilde.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    // A home folder that is "/" gives "/x" for "~/x", not "//x".
    const auto under = [&rest](const QString& home) {
        return home == u"/" && !rest.isEmpty() ? rest : home + rest;
    };
    if (user.isEmpty()) return under(homeText());
    // "~name": that user's home folder, when there is such a user.
    const QByteArray name = FileName::encode(user);
    MountStall::at('~' + name);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user is no error to getpwnam_r: it returns 0 and leaves `found` null.
    if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return std::nullopt;
    QString home = FileName::decode(QByteArray(found->pw_dir));
    while (home.size() > 1 && home.endsWith(u'/'))
        home.chop(1);
    return under(home);
}

} // namespace kestrove::RuleText
