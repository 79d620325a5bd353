#include "Support/SpringLoader.h"
#include "Support/Preferences.h"
#include "Support/Sounds.h"
#include "WindowThreadLookups.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include "common/TestSupport.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <functional>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

// The countdown running now, if any.
QTimer* countdown(SpringLoader& loader) {
    for (QTimer* t : loader.findChildren<QTimer*>())
        if (t->isActive()) return t;
    return nullptr;
}

TEST(SpringLoader, OpensTheFolderTheDragRestsOnOnce) {
    UserDefaults::standard().setValue(QStringLiteral("SpringLoadingDelay"), 0.15);
    SpringLoader& loader = SpringLoader::shared();
    QList<QUrl> opened;
    auto open = [&](const QUrl& url) { opened.append(url); };
    const QUrl a = FileUrl::fromPath("/a", true), b = FileUrl::fromPath("/b", true);

    // Repeated hovers over one folder do not restart the countdown.
    loader.hover(a, open);
    QTimer* first = countdown(loader);
    ASSERT_TRUE(first);
    loader.hover(a, open);
    EXPECT_EQ(countdown(loader), first);
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl>{a});
    EXPECT_EQ(loader.target(), std::nullopt);

    // Moving to another folder restarts it there; the first never opens.
    opened.clear();
    loader.hover(a, open);
    first = countdown(loader);
    loader.hover(b, open);
    EXPECT_NE(countdown(loader), first);
    EXPECT_EQ(loader.target(), b);
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    runFor(200);
    EXPECT_EQ(opened, QList<QUrl>{b});

    // Leaving or cancelling before the delay opens nothing.
    opened.clear();
    loader.hover(a, open);
    loader.hover(std::nullopt, open);
    loader.hover(b, open);
    loader.cancel();
    EXPECT_EQ(countdown(loader), nullptr);
    runFor(250);
    EXPECT_TRUE(opened.isEmpty());

    // No delay: the next turn of the event loop.
    UserDefaults::standard().setValue(QStringLiteral("SpringLoadingDelay"), 0);
    loader.hover(a, open);
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl>{a});
    UserDefaults::standard().remove(QStringLiteral("SpringLoadingDelay"));
}

// The sound's file is written in the cache folder on the pool of its volume,
// never on the window's thread (a home on a mount that stops answering would
// freeze the window at the sound).
TEST(Sounds, TheSoundsFileIsWrittenOnThePoolOfItsVolume) {
    const QByteArray path = FileUrl::joinPath(SupportPaths::cacheFolder(), "Sounds/tink.wav");
    ::unlink(path.constData());
    const test::LookupPools lookups(path);
    Sounds::play(Sounds::Sound::tink);
    ASSERT_TRUE(waitFor([&] { return ::access(path.constData(), F_OK) == 0; }));
    ASSERT_TRUE(waitFor([] { return WorkPools::waitForDone(0); }));
    EXPECT_EQ(lookups.of(path), QSet<QString>{test::LookupPools::volumePool(path)});
    QFile file(QFile::decodeName(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), Sounds::wave(Sounds::Sound::tink));
}

TEST(Sounds, TheSoundIsAShortWaveFile) {
    const QByteArray wav = Sounds::wave(Sounds::Sound::tink);
    EXPECT_TRUE(wav.startsWith("RIFF"));
    EXPECT_EQ(wav.mid(8, 8), QByteArray("WAVEfmt "));
    EXPECT_EQ(wav.size(), 44 + 44100 * 12 / 100 * 2);
}

} // namespace
