/*
 * Decides once whether this is a screenshot run on a fixture home and derives the home to show
 * from that. Both answers stay in local statics, so the QCoreApplication must exist before the
 * first call, and later changes to the environment have no effect.
 */
#include "Support/ScriptedRun.h"

#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QCoreApplication>

namespace kestrove::ScriptedRun {

bool demoDisks() {
    static const bool value = QCoreApplication::arguments().contains(QStringLiteral("--snapshot")) &&
                              qEnvironmentVariableIsSet("CFFIXED_USER_HOME");
    return value;
}

QUrl home() {
    static const QUrl value = [] {
        if (demoDisks()) {
            const QByteArray path = qEnvironmentVariableIsSet("CFFIXED_USER_HOME")
                                        ? qgetenv("CFFIXED_USER_HOME")
                                        : SupportPaths::home();
            return FileUrl::fromPath(FileUrl::standardizedPath(path), true);
        }
        return FileUrl::fromPath(SupportPaths::home(), true);
    }();
    return value;
}

} // namespace kestrove::ScriptedRun
