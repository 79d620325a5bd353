// Turning pictures, writing their info and converting films and pictures,
// each killed (SIGKILL) at random moments and then put right by the launch
// recovery: every file keeps its old bytes or its new ones under its name,
// what went to the Trash is a whole old version, nothing half made stands
// under a real name and no temporary name is left.
#include "Browser/GalleryView/GalleryActions.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/OperationRecord.h"
#include "FileOps/Trash/TrashCan.h"
#include "Media/MediaConverter.h"
#include "Tools/EditInfo/EditInfoMetadata.h"
#include "common/RandomKills.h"
#include "common/TestSupport.h"
#include "platform/ChildProcess.h"
#include "platform/FileUrl.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QMap>
#include <QStandardPaths>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrove;
using test::TempDir;

namespace {

// Every file below `folder` (relative name → bytes).
void collect(const QByteArray& root, const QByteArray& relative, QMap<QByteArray, QByteArray>& files) {
    const QByteArray folder = relative.isEmpty() ? root : root + '/' + relative;
    for (const QByteArray& name : test::namesIn(folder)) {
        const QByteArray rel = relative.isEmpty() ? name : relative + '/' + name;
        struct ::stat st {};
        ASSERT_EQ(::lstat((root + '/' + rel).constData(), &st), 0);
        if (S_ISDIR(st.st_mode))
            collect(root, rel, files);
        else
            files.insert(rel, test::readFile(root + '/' + rel));
    }
}

QMap<QByteArray, QByteArray> filesIn(const QByteArray& folder) {
    QMap<QByteArray, QByteArray> files;
    collect(folder, {}, files);
    return files;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

// A picture of its own for each index, so that no two files are alike.
QImage picture(int index) {
    QImage image(48 + index, 32, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 40) % 360, 200, 200));
    image.setPixel(0, 0, qRgb(255, 0, 0));
    return image;
}

// Whether ffprobe reads a film with a duration from the file.
bool plays(const QByteArray& path) {
    const QByteArray ffprobe = ChildProcess::findProgram("ffprobe");
    ChildProcess probe;
    if (!probe.start(ffprobe,
                     {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", "file:" + path},
                     {}))
        return false;
    const ChildProcess::Result result = probe.communicate({});
    bool ok = false;
    const double duration = result.output.trimmed().toDouble(&ok);
    return result.exitStatus == 0 && ok && duration > 0;
}

// One tool over a fresh folder: `make` fills it, `run` changes it as the
// app's entry point does (old versions go to `trash`). A new file that is
// not byte for byte the one of the timing run counts as whole when
// `whole` says so.
struct Tool {
    std::function<void(const TempDir&)> make;
    std::function<void(const TempDir&, const TrashCan&)> run;
    std::function<bool(const QByteArray& path)> whole;
};

class RewriteKillRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousJournal = ScratchJournal::directory();
        ScratchJournal::setDirectory(journal.path());
        // Orphans come to this process, which so sees that they end.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        ScratchJournal::setDirectory(previousJournal);
    }

    // Runs the tool once uncut for what it makes and how long it takes, then
    // `kills` times in a child killed at a random moment of its run, each
    // followed by the launch recovery and the checks.
    void killRepeatedly(const Tool& tool, int kills) {
        // A first run loads what the tool needs once (modules, codecs), so
        // that the timed one takes as long as a child's.
        {
            TempDir warmUp;
            TempDir warmUpTrash;
            tool.make(warmUp);
            tool.run(warmUp, TrashCan::folder(warmUpTrash.url("Trash", true)));
        }
        TempDir calibration;
        TempDir calibrationTrash;
        tool.make(calibration);
        const QMap<QByteArray, QByteArray> before = filesIn(calibration.path());
        QElapsedTimer clock;
        clock.start();
        tool.run(calibration, TrashCan::folder(calibrationTrash.url("Trash", true)));
        const qint64 duration = clock.nsecsElapsed();
        const QMap<QByteArray, QByteArray> after = filesIn(calibration.path());
        ASSERT_NE(after, before);
        QList<QByteArray> oldVersions = before.values();

        test::RandomKills randomKills(duration);
        for (int round = 0; round < kills; ++round) {
            SCOPED_TRACE(round);
            TempDir dir;
            TempDir trashDir;
            tool.make(dir);
            const TrashCan trash = TrashCan::folder(trashDir.url("Trash", true));
            randomKills.run([&] {
                tool.run(dir, trash);
                return 0;
            });
            int status = 0;
            // What the child had started ends with it (killed, or it had
            // ended already and waited to be reaped): none writes on after
            // the recovery.
            while (::waitpid(-1, &status, 0) > 0) {
            }

            // The launch recovery, as the app runs it.
            ScratchJournal::recover();
            EXPECT_TRUE(ScratchJournal::unfinished().isEmpty());

            const QMap<QByteArray, QByteArray> now = filesIn(dir.path());
            for (auto it = before.begin(); it != before.end(); ++it) {
                ASSERT_TRUE(now.contains(it.key())) << it.key().constData() << " is gone";
                EXPECT_TRUE(now.value(it.key()) == it.value() || now.value(it.key()) == after.value(it.key()))
                    << it.key().constData() << " holds neither its old nor its new bytes";
            }
            for (auto it = now.begin(); it != now.end(); ++it) {
                if (before.contains(it.key())) continue;
                EXPECT_TRUE(after.contains(it.key())) << "left behind: " << it.key().constData();
                if (!after.contains(it.key())) continue;
                const bool same = it.value() == after.value(it.key());
                EXPECT_TRUE(same || (tool.whole && tool.whole(dir.path(it.key()))))
                    << "a half file under " << it.key().constData();
            }
            // The Trash holds whole old versions only.
            const QMap<QByteArray, QByteArray> trashed = filesIn(trashDir.path("Trash"));
            for (auto it = trashed.begin(); it != trashed.end(); ++it)
                if (!it.key().endsWith(".trashinfo")) {
                    EXPECT_TRUE(oldVersions.contains(it.value())) << "in the Trash: " << it.key().constData();
                }
        }
        // Rounds were really cut short.
        EXPECT_GE(randomKills.killed(), kills / 4);
    }

    TempDir journal;
    std::optional<QByteArray> previousJournal;
};

constexpr int kills = 12;

} // namespace

TEST_F(RewriteKillRecoveryTest, PictureRotation) {
    const Tool rotation{
        [](const TempDir& dir) {
            for (int i = 0; i < 4; ++i) {
                dir.writeFile("photo" + QByteArray::number(i) + ".jpg", encoded(picture(i), "jpg"));
                dir.writeFile("shot" + QByteArray::number(i) + ".png", encoded(picture(i + 4), "png"));
            }
        },
        [](const TempDir& dir, const TrashCan&) {
            QList<QUrl> urls;
            for (int i = 0; i < 4; ++i)
                urls << dir.url("photo" + QByteArray::number(i) + ".jpg")
                     << dir.url("shot" + QByteArray::number(i) + ".png");
            GalleryActions::rotateNow(urls, true);
        },
        {}};
    killRepeatedly(rotation, kills);
}

TEST_F(RewriteKillRecoveryTest, EditInfo) {
    const Tool editInfo{[](const TempDir& dir) {
                            for (int i = 0; i < 6; ++i)
                                dir.writeFile("photo" + QByteArray::number(i) + ".jpg",
                                              encoded(picture(i), "jpg"));
                        },
                        [](const TempDir& dir, const TrashCan& trash) {
                            MetadataEditor::Fields fields;
                            fields.title = QStringLiteral("Harbour at dawn");
                            fields.keywords = QStringList{"sea", "boats"};
                            for (int i = 0; i < 6; ++i) {
                                OperationRecord record(OperationRecord::Kind::other);
                                MetadataEditor::apply(
                                    fields, dir.url("photo" + QByteArray::number(i) + ".jpg"), record, trash);
                            }
                        },
                        {}};
    killRepeatedly(editInfo, kills);
}

TEST_F(RewriteKillRecoveryTest, MediaConversion) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty() || ChildProcess::findProgram("ffprobe").isEmpty())
        GTEST_SKIP() << "no ffmpeg or ffprobe: films can't be converted here";
    // One clip, copied into each folder.
    TempDir source;
    {
        ChildProcess make;
        ASSERT_TRUE(
            make.start(ffmpeg.toUtf8(),
                       {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                        "-t", "2", "-c:v", "mpeg4", "-q:v", "2", source.path("clip.avi")},
                       {}));
        ASSERT_EQ(make.communicate({}).exitStatus, 0);
    }
    const QByteArray clip = test::readFile(source.path("clip.avi"));
    const Tool conversion{
        [&](const TempDir& dir) {
            dir.writeFile("clip.avi", clip);
            dir.writeFile("photo.png", encoded(picture(1), "png"));
        },
        [](const TempDir& dir, const TrashCan&) {
            MediaConverter::convertImage(dir.url("photo.png"), MediaConverter::ImageFormat::jpeg, 0.8);
            MediaConverter::convertVideo(dir.url("clip.avi"), MediaConverter::VideoFormat::mp4, false);
        },
        [](const QByteArray& path) { return path.endsWith(".mp4") && plays(path); }};
    killRepeatedly(conversion, kills);
}
