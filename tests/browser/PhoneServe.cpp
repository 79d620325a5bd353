// Runs the phone page's server on the loopback address for the browser test:
//   kestrove-phone-serve RECEIVE-FOLDER [OFFERED-FILE...]
// Prints "address <url>" once listening and "received <path>" for each file
// stored. A line "restart" on standard input starts a new session (new port
// and token) and prints its address; the end of input quits.
#include "Share/PhoneBridge.h"
#include "platform/FileUrl.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>
#include <unistd.h>

using namespace kestrove;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: kestrove-phone-serve RECEIVE-FOLDER [OFFERED-FILE...]\n");
        return 2;
    }
    const QUrl folder = FileUrl::fromPath(args.first().toLocal8Bit(), true);
    QList<QUrl> offered;
    for (const QString& file : args.mid(1))
        offered.append(FileUrl::fromPath(file.toLocal8Bit()));
    PhoneBridge::listenAddressForTesting = QHostAddress(QHostAddress::LocalHost);
    PhoneBridge bridge;
    const auto say = [](const QString& line) {
        std::fputs((line + u'\n').toUtf8().constData(), stdout);
        std::fflush(stdout);
    };
    QObject::connect(&bridge, &PhoneBridge::received, [&](const QUrl& url) {
        say(QStringLiteral("received ") + QString::fromUtf8(FileUrl::path(url)));
    });
    const auto start = [&] {
        if (!bridge.start(offered, folder)) {
            std::fprintf(stderr, "%s\n", bridge.error().toUtf8().constData());
            return false;
        }
        say(QStringLiteral("address ") + *bridge.address());
        return true;
    };
    if (!start()) return 1;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[256];
        if (!std::fgets(line, sizeof line, stdin)) return app.quit();
        if (QByteArray(line).trimmed() == "restart" && !start()) app.exit(1);
    });
    return app.exec();
}
