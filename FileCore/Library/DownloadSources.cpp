#include "FileCore/Library/DownloadSources.h"

// Interface only for now; the tables and rules land with the Library engine.
namespace kestrove::DownloadSources {

const QList<Service>& services() {
    static const QList<Service> rows;
    return rows;
}
const QList<App>& apps() {
    static const QList<App> rows;
    return rows;
}
const QList<Alias>& aliases() {
    static const QList<Alias> rows;
    return rows;
}
std::optional<QString> host(const QString&) { return std::nullopt; }
QString site(const QString& host) { return host; }
std::optional<DownloadSource> classify(const std::optional<QString>&, const std::optional<QString>&,
                                       const std::optional<QString>&) {
    return std::nullopt;
}
QStringList hosts(const QString&) { return {}; }
std::optional<DownloadSource> named(const QString&) { return std::nullopt; }
void install() {}

} // namespace kestrove::DownloadSources
