/*
 * Turns download addresses, agent names and typed words into a `DownloadSource` by lookup in three
 * constant tables, each built on the first call of its accessor and only read afterwards.
 * `classify` reduces each address to a host with `host`, matches it against the service suffixes
 * and falls back on `site` for unlisted hosts; the agent counts only when no address gives a host.
 * `named` takes the other way in, from a typed word through the aliases to a row. `install` hands
 * these functions to the search language, together with `FileNotes::sourceOf`, which itself calls
 * `classify`.
 */
#include "FileCore/Library/DownloadSources.h"

#include "FileCore/Library/FileNotes.h"

#include <QHash>
#include <QUrl>

namespace kestrove::DownloadSources {

namespace {

QStringList listOf(std::initializer_list<const char*> words) {
    QStringList list;
    list.reserve(qsizetype(words.size()));
    for (const char* word : words)
        list.append(QString::fromUtf8(word));
    return list;
}

// Suffixes are written in lower case and without a leading dot: `lies` compares case-sensitively
// and looks for the dot in front of the suffix itself, so ".slack.com" would not match
// "files.slack.com".
Service service(const char* id, const char* name, std::initializer_list<const char*> suffixes) {
    return Service{QString::fromUtf8(id), QString::fromUtf8(name), listOf(suffixes)};
}

// Agents are compared as whole names with a lower-cased agent, so an entry with a capital letter
// would never match.
App app(const char* id, const char* name, std::initializer_list<const char*> agents) {
    return App{QString::fromUtf8(id), QString::fromUtf8(name), listOf(agents)};
}

// The labels under a two-letter country label beneath which domains are
// registered ("example.co.uk").
const QStringList& sharedSecondLevels() {
    static const QStringList labels =
        listOf({"co", "com", "org", "net", "ac", "gov", "edu", "ne", "or", "go"});
    return labels;
}

// Whether a host is a suffix or lies under it ("files.slack.com" under "slack.com").
bool lies(const QString& host, const QString& suffix) {
    if (!host.endsWith(suffix)) return false;
    const qsizetype rest = host.size() - suffix.size();
    // `rest` counts the characters before the suffix. "files.slack.com" leaves 6 and has a dot at
    // index 5, so it matches; "notslack.com" leaves 3 with a "t" at index 2, so it does not.
    // Testing for 0 first keeps the index from becoming -1.
    return rest == 0 || host.at(rest - 1) == u'.';
}

// The `true` marks a source found in the tables; `classify` passes `false` for a bare site.
DownloadSource known(const QString& id, const QString& name) {
    return DownloadSource{id, name, true};
}

} // namespace

// The first matching row wins: "outlook.live.com" stops at the Outlook row, while a host under
// "live.com" that no earlier row claims reaches the Microsoft row at the end. Aliases refer to
// rows by identifier, so a changed identifier has to be changed there too.
const QList<Service>& services() {
    // Rows are tried in this order, so no suffix may lie under one of an
    // earlier row; the company-wide rows come after their specific services.
    static const QList<Service> rows = {
        service("gmail", "Gmail", {"mail.google.com", "mail-attachment.googleusercontent.com", "gmail.com"}),
        service(
            "googledrive", "Google Drive",
            {"drive.google.com", "drive.usercontent.google.com", "docs.google.com", "takeout.google.com"}),
        service("googlephotos", "Google Photos", {"photos.google.com", "photos.fife.usercontent.google.com"}),
        service("chatgpt", "ChatGPT",
                {"chatgpt.com", "chat.openai.com", "oaiusercontent.com", "oaistatic.com"}),
        service("claude", "Claude", {"claude.ai", "claudeusercontent.com"}),
        service("gemini", "Gemini", {"gemini.google.com"}),
        service("slack", "Slack", {"slack.com", "slack-files.com", "slack-edge.com"}),
        service("github", "GitHub", {"github.com", "githubusercontent.com", "githubassets.com"}),
        service("gitlab", "GitLab", {"gitlab.com"}),
        service("whatsapp", "WhatsApp", {"whatsapp.com", "whatsapp.net"}),
        service("telegram", "Telegram", {"telegram.org", "t.me"}),
        service("discord", "Discord", {"discord.com", "discordapp.com", "discordapp.net"}),
        service("outlook", "Outlook",
                {"outlook.live.com", "outlook.office.com", "outlook.office365.com", "attachments.office.net",
                 "attachment.outlook.live.net"}),
        service("teams", "Microsoft Teams", {"teams.microsoft.com", "teams.live.com"}),
        service("onedrive", "OneDrive", {"onedrive.live.com", "1drv.ms", "sharepoint.com", "files.1drv.com"}),
        service("dropbox", "Dropbox", {"dropbox.com", "dropboxusercontent.com"}),
        service("icloud", "iCloud", {"icloud.com", "icloud-content.com"}),
        service("yahoomail", "Yahoo Mail", {"mail.yahoo.com"}),
        service("protonmail", "Proton Mail", {"mail.proton.me", "proton.me"}),
        service("wetransfer", "WeTransfer", {"wetransfer.com", "we.tl"}),
        service("notion", "Notion", {"notion.so", "notion.site", "notionusercontent.com"}),
        service("figma", "Figma", {"figma.com"}),
        service("canva", "Canva", {"canva.com"}),
        service("zoom", "Zoom", {"zoom.us", "zoom.com"}),
        service("linkedin", "LinkedIn", {"linkedin.com", "licdn.com"}),
        service("facebook", "Facebook", {"facebook.com", "fbcdn.net", "messenger.com"}),
        service("instagram", "Instagram", {"instagram.com", "cdninstagram.com"}),
        service("x", "X", {"x.com", "twitter.com", "twimg.com"}),
        service("reddit", "Reddit", {"reddit.com", "redd.it", "redditmedia.com"}),
        service("youtube", "YouTube", {"youtube.com", "youtu.be", "googlevideo.com"}),
        service("amazon", "Amazon", {"amazon.com", "amazon.co.uk", "amazon.de", "amazon.fr", "amazon.co.jp"}),
        service("apple", "Apple", {"apple.com"}),
        service("microsoft", "Microsoft", {"microsoft.com", "live.com", "office.com"}),
    };
    return rows;
}

// A shared identifier gives a file the same source whether an address or an agent revealed it. The
// "app:" prefix keeps the other identifiers apart from those of services.
const QList<App>& apps() {
    // Apps that are also listed services share the service's identifier.
    static const QList<App> rows = {
        app("app:airdrop", "AirDrop", {"sharingd", "airdrop"}),
        app("app:messages", "Messages", {"messages", "imagent", "identityservicesd"}),
        app("app:mail", "Mail", {"mail"}),
        app("whatsapp", "WhatsApp", {"whatsapp"}),
        app("telegram", "Telegram", {"telegram"}),
        app("slack", "Slack", {"slack"}),
        app("discord", "Discord", {"discord"}),
        app("zoom", "Zoom", {"zoom.us", "zoom"}),
        app("teams", "Microsoft Teams", {"microsoft teams", "teams", "msteams"}),
        app("outlook", "Outlook", {"microsoft outlook", "outlook"}),
        app("app:signal", "Signal", {"signal"}),
    };
    return rows;
}

// `named` compares the lower-cased word with the whole `typed` text, and the first equal entry
// wins. Each identifier has to exist in `services` or `apps`, or the alias leads to no row.
const QList<Alias>& aliases() {
    static const QList<Alias> rows = [] {
        const std::pair<const char*, const char*> pairs[] = {
            {"google drive", "googledrive"},
            {"gdrive", "googledrive"},
            {"drive", "googledrive"},
            {"google photos", "googlephotos"},
            {"openai", "chatgpt"},
            {"gpt", "chatgpt"},
            {"twitter", "x"},
            {"teams", "teams"},
            {"microsoft teams", "teams"},
            {"ms teams", "teams"},
            {"sharepoint", "onedrive"},
            {"airdrop", "app:airdrop"},
            {"messages", "app:messages"},
            {"imessage", "app:messages"},
            {"mail", "app:mail"},
            {"signal", "app:signal"},
            {"yahoo", "yahoomail"},
            {"yahoo mail", "yahoomail"},
            {"proton", "protonmail"},
            {"proton mail", "protonmail"},
        };
        QList<Alias> list;
        for (const auto& [typed, id] : pairs)
            list.append(Alias{QString::fromUtf8(typed), QString::fromUtf8(id)});
        return list;
    }();
    return rows;
}

std::optional<QString> host(const QString& text) {
    QString rest = text.trimmed();
    if (rest.startsWith(QLatin1StringView("blob:"), Qt::CaseSensitive)) rest.remove(0, 5);
    const QUrl url(rest);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https" && scheme != u"ftp") return std::nullopt;
    const QString found = url.host().toLower();
    // The dot rules out local names such as "localhost".
    if (found.isEmpty() || !found.contains(u'.')) return std::nullopt;
    return found;
}

QString site(const QString& host) {
    const QStringList labels = host.split(u'.', Qt::SkipEmptyParts);
    // One or two labels are already as short as the result can be; from here on there are at least
    // three, so the `mid` below never starts before the first label.
    if (labels.size() < 3) return host;
    bool numeric = true;
    for (const QString& label : labels) {
        for (QChar c : label)
            if (!c.isNumber()) {
                numeric = false;
                break;
            }
        if (!numeric) break;
    }
    // A numeric address has no registrable part, and cutting it to its last labels would name a
    // different thing.
    if (numeric) return host;
    const qsizetype n = labels.size();
    // "cdn.example.co.uk" ends in a two-letter label after a shared "co", so three labels stay:
    // "example.co.uk". "cdn.example.com" keeps two, "example.com".
    const bool shared = labels[n - 1].size() == 2 && sharedSecondLevels().contains(labels[n - 2]);
    return labels.mid(n - (shared ? 3 : 2)).join(u'.');
}

std::optional<DownloadSource> classify(const std::optional<QString>& download,
                                       const std::optional<QString>& page,
                                       const std::optional<QString>& agent) {
    QStringList found;
    // The page goes first, so its host is preferred both in the table lookup and as the fallback
    // site. An address that yields no host is skipped.
    for (const std::optional<QString>& address : {page, download})
        if (address)
            if (std::optional<QString> h = host(*address)) found.append(std::move(*h));
    if (!found.isEmpty()) {
        // Every host is tried before falling back, so an unlisted page with a download from
        // "dropboxusercontent.com" still gives Dropbox.
        for (const QString& h : std::as_const(found))
            for (const Service& row : services())
                for (const QString& suffix : row.hostSuffixes)
                    if (lies(h, suffix)) return known(row.id, row.name);
        // With no identifier of its own, an unlisted source uses its site as both identifier and
        // name.
        const QString s = site(found.first());
        return DownloadSource{s, s, false};
    }
    // Reached only when neither address gave a host; an unlisted host has already returned its
    // site, whatever the agent.
    if (!agent) return std::nullopt;
    const QString lowered = agent->toLower();
    if (lowered.isEmpty()) return std::nullopt;
    for (const App& row : apps())
        for (const QString& name : row.agents)
            if (lowered == name) return known(row.id, row.name);
    return std::nullopt;
}

// An identifier shared with an app gives the service's suffixes; one that only an app has, such as
// "app:mail", gives an empty list.
QStringList hosts(const QString& id) {
    for (const Service& row : services())
        if (row.id == id) return row.hostSuffixes;
    return {};
}

std::optional<DownloadSource> named(const QString& typed) {
    const QString word = typed.toLower();
    // The key starts as the word itself, so a row's identifier can be typed directly. "gdrive"
    // becomes "googledrive" through its alias, while `word` stays as typed for the comparison with
    // row names.
    QString key = word;
    for (const Alias& alias : aliases())
        if (alias.typed == word) {
            key = alias.id;
            break;
        }
    // Services come before apps; for a shared identifier both tables hold the same name, so the
    // result is the same.
    for (const Service& row : services())
        if (row.id == key || row.name.toLower() == word) return known(row.id, row.name);
    for (const App& row : apps())
        if (row.id == key || row.name.toLower() == word) return known(row.id, row.name);
    return std::nullopt;
}

void install() {
    using S = DownloadSourceServices;
    S::named = named;
    S::host = host;
    S::site = site;
    S::classify = classify;
    S::hosts = hosts;
    // Unlike the other five, this one reads the file's extended attributes, so calling it costs
    // file access.
    S::sourceOf = FileNotes::sourceOf;
}

} // namespace kestrove::DownloadSources
