#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace kestrove {

class LaunchScript;

// The self-check lives in a module of its own beside the
// program (lib/kestrove/kestrove-selfcheck.so under the build or install
// folder), loaded only for a self-check run, so that the program itself
// carries no test library and no test server.
namespace SelfCheckModule {

// The module's path for a program at `programFolder`: beside it in a build,
// ../lib/kestrove (or the configured library folder) when installed; the
// first that exists, else the build's place.
QString path(const QString& programFolder);

// Loads the module and hands out its launch script; none, with the reason in
// `why`, when it can't be loaded (absent, or built for another program).
LaunchScript* load(const QString& programFolder, QString* why);

// A loopback S3 bucket "links" for a screenshot scene's share link: where it
// listens and the keys it takes.
struct SceneBucket {
    QUrl endpoint;
    QString region;
    QString accessKey;
    QString secretKey;
};
// Starts the module's loopback S3 server (its files in `folder`, the secret
// `secret`) for the rest of the run; none when the module can't be loaded or
// the server doesn't start. Blocks: called on a worker.
std::optional<SceneBucket> startSceneBucket(const QString& programFolder, const QByteArray& folder,
                                            const QString& secret);

} // namespace SelfCheckModule

} // namespace kestrove
