#pragma once

#include "FileCore/Search/SearchQuery.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrove {

// Where downloads come from: the fixed tables of listed web services, apps
// and typed aliases, and the rules that turn a file's where-from addresses
// and downloading agent into a `DownloadSource`. Pure functions over constant
// tables; any thread.
namespace DownloadSources {

struct Service {
    QString id;
    QString name;
    QStringList hostSuffixes; // lower case
};
struct App {
    QString id;
    QString name;
    QStringList agents; // lower case
};
struct Alias {
    QString typed; // lower case
    QString id;
};

const QList<Service>& services(); // 33 rows, in table order
const QList<App>& apps();         // 11 rows
const QList<Alias>& aliases();    // 20 entries

// A text that may hold a URL → its lower-case host; none unless http, https
// or ftp with a dotted host ("blob:" in front is dropped).
std::optional<QString> host(const QString& text);
// A lower-case host → its registrable part.
QString site(const QString& host);
// Download address, page address and agent → the source, or none.
std::optional<DownloadSource> classify(const std::optional<QString>& download, const std::optional<QString>& page,
                                       const std::optional<QString>& agent);
// A listed service's host suffixes; empty for any other identifier.
QStringList hosts(const QString& id);
// A typed word → a listed source, or none.
std::optional<DownloadSource> named(const QString& typed);

// Installs these functions as the search language's `DownloadSourceServices`.
void install();

} // namespace DownloadSources
} // namespace kestrove
