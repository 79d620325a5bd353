#include "Support/Preferences.h"
#include "Support/Sounds.h"
#include "Support/SpringLoader.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

void runFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(SpringLoader, OpensTheFolderTheDragRestsOnOnce) {
    UserDefaults::standard().setValue(QStringLiteral("SpringLoadingDelay"), 0.15);
    SpringLoader& loader = SpringLoader::shared();
    QList<QUrl> opened;
    auto open = [&](const QUrl& url) { opened.append(url); };
    const QUrl a = FileUrl::fromPath("/a", true), b = FileUrl::fromPath("/b", true);

    // Repeated hovers over one folder do not restart the countdown.
    loader.hover(a, open);
    runFor(100);
    loader.hover(a, open);
    runFor(100);
    EXPECT_EQ(opened, QList<QUrl>{a});
    EXPECT_EQ(loader.target(), std::nullopt);

    // Moving to another folder restarts it there; the first never opens.
    opened.clear();
    loader.hover(a, open);
    runFor(100);
    loader.hover(b, open);
    runFor(100);
    EXPECT_TRUE(opened.isEmpty());
    runFor(100);
    EXPECT_EQ(opened, QList<QUrl>{b});

    // Leaving or cancelling before the delay opens nothing.
    opened.clear();
    loader.hover(a, open);
    loader.hover(std::nullopt, open);
    loader.hover(b, open);
    loader.cancel();
    runFor(250);
    EXPECT_TRUE(opened.isEmpty());

    // No delay: the next turn of the event loop.
    UserDefaults::standard().setValue(QStringLiteral("SpringLoadingDelay"), 0);
    loader.hover(a, open);
    EXPECT_TRUE(opened.isEmpty());
    runFor(20);
    EXPECT_EQ(opened, QList<QUrl>{a});
    UserDefaults::standard().remove(QStringLiteral("SpringLoadingDelay"));
}

TEST(Sounds, TheSoundIsAShortWaveFile) {
    const QByteArray wav = Sounds::wave(Sounds::Sound::tink);
    EXPECT_TRUE(wav.startsWith("RIFF"));
    EXPECT_EQ(wav.mid(8, 8), QByteArray("WAVEfmt "));
    EXPECT_EQ(wav.size(), 44 + 44100 * 12 / 100 * 2);
}

} // namespace
