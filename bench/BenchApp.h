#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <benchmark/benchmark.h>
#include <cstdlib>

namespace kestrove::bench {

// Runs the benchmarks of a widget program offscreen, with HOME and the XDG
// folders inside `home` so that no run touches the user's own.
inline int runAppBenchmarks(int argc, char** argv, const QByteArray& home) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QDir().mkpath(QString::fromUtf8(home));
    ::setenv("HOME", home.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/cache").constData(), 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kestrove::bench
