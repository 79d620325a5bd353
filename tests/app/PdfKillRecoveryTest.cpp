// Combining, splitting and compressing PDFs and making one of pictures,
// killed (SIGKILL) at random
// moments, then put right by the launch recovery, and run out of room on a
// full volume: the sources keep their names and bytes, a file under a final
// name is always a whole PDF, and no temporary name is left.
#include "Browser/GalleryView/GalleryActions.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/Trash/TrashCan.h"
#include "Pdf/PdfActions.h"
#include "Pdf/PdfPasswords.h"
#include "Pdf/PdfTools.h"
#include "PdfToolsTestSupport.h"
#include "common/RandomKills.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// The pages of a whole PDF, read without the library's repair of damaged
// files; -1 when it doesn't open so.
int wholePages(const QByteArray& path) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(false);
        pdf.processFile(path.constData());
        return int(QPDFPageDocumentHelper(pdf).getAllPages().size());
    } catch (const std::exception&) {
        return -1;
    }
}

// One tool: the sources it is given (name → bytes) and its run, as the
// app's worker makes it, on the folder; `pages` tells how many pages each
// new file must have by its name.
struct Tool {
    const char* name;
    QMap<QByteArray, QByteArray> sources;
    std::function<void(const TempDir&)> run;
    std::function<int(const QByteArray& made)> pages;
};

// A picture of noise (PNG), its own for each seed.
QByteArray noisePicture(int seed) {
    QImage image(640, 480, QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QList<Tool> tools() {
    const QByteArray scan = pdfBytes(PdfSpec::of(6).scan());
    const QByteArray other = pdfBytes(PdfSpec::of(5).scan());
    const QByteArray long_ = pdfBytes(PdfSpec::of(9).scan());
    return {
        {"combine",
         {{"a.pdf", scan}, {"b.pdf", other}},
         [](const TempDir& dir) {
             PdfTools::combine({dir.url("a.pdf"), dir.url("b.pdf")}, QStringLiteral("Both"));
         },
         [](const QByteArray& made) { return made == "Both.pdf" ? 11 : 0; }},
        {"split",
         {{"Long.pdf", long_}},
         [](const TempDir& dir) { PdfTools::split(dir.url("Long.pdf"), PdfTools::SplitMode::everyPage()); },
         [](const QByteArray& made) { return made.startsWith("Long (page ") ? 1 : 0; }},
        {"compress",
         {{"scan.pdf", scan}},
         [](const TempDir& dir) {
             auto [made, failures] =
                 PdfActions::squeeze({dir.url("scan.pdf")}, PdfTools::Compression::smallest);
             OperationRecord record(OperationRecord::Kind::other);
             for (PdfActions::Squeezed& candidate : made)
                 PdfActions::place(candidate, false, record, TrashCan::system());
         },
         [](const QByteArray& made) { return made == "scan (smaller).pdf" ? 6 : 0; }},
        {"pictures",
         {{"p1.png", noisePicture(1)}, {"p2.png", noisePicture(2)}, {"p3.png", noisePicture(3)}},
         [](const TempDir& dir) {
             GalleryActions::makePDF({dir.url("p1.png"), dir.url("p2.png"), dir.url("p3.png")},
                                     QStringLiteral("Pictures"), nullptr);
         },
         [](const QByteArray& made) { return made == "Pictures.pdf" ? 3 : 0; }},
    };
}

void fill(const TempDir& dir, const Tool& tool) {
    for (auto file = tool.sources.cbegin(); file != tool.sources.cend(); ++file)
        dir.writeFile(file.key(), file.value());
}

// What is in the folder after a run: sources unchanged, temporary names
// none, every new file a whole PDF of its pages. How many new files.
int checkFolder(const TempDir& dir, const Tool& tool) {
    int made = 0;
    for (const QByteArray& name : namesIn(dir.path())) {
        if (tool.sources.contains(name)) {
            EXPECT_EQ(readFile(dir.path(name)), tool.sources.value(name)) << name.constData();
            continue;
        }
        EXPECT_FALSE(name.startsWith(".kestrove-")) << "a temporary name left: " << name.constData();
        if (name.startsWith(".kestrove-")) continue;
        ++made;
        EXPECT_GT(tool.pages(name), 0) << "a file nobody made: " << name.constData();
        EXPECT_EQ(wholePages(dir.path(name)), tool.pages(name)) << "a half file: " << name.constData();
    }
    for (auto file = tool.sources.cbegin(); file != tool.sources.cend(); ++file)
        EXPECT_TRUE(exists(dir.path(file.key()))) << file.key().constData();
    return made;
}

// A tmpfs mounted on a folder for as long as this lives, when the tests run
// as root (else the folder stays as it is): a volume of its own, apart from
// this process's private temporary folder.
class OwnVolume {
public:
    OwnVolume(const QByteArray& folder, qint64 size) : m_folder(folder) {
        if (::geteuid() != 0) return;
        const QByteArray options = "size=" + QByteArray::number(size) + ",mode=0755";
        m_mounted = ::mount("kestrove-test", folder.constData(), "tmpfs", 0, options.constData()) == 0;
        m_error = errno;
    }
    ~OwnVolume() {
        if (m_mounted) ::umount2(m_folder.constData(), MNT_DETACH);
    }
    OwnVolume(const OwnVolume&) = delete;
    OwnVolume& operator=(const OwnVolume&) = delete;
    bool mounted() const { return m_mounted; }
    int error() const { return m_error; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    int m_error = 0;
};

class PdfKillRecoveryTest : public ::testing::Test {
protected:
    TempDir journal;
    void SetUp() override {
        PdfPasswords::shared().clear();
        ScratchJournal::setDirectory(journal.path());
    }
    void TearDown() override { ScratchJournal::setDirectory(std::nullopt); }
};

} // namespace

TEST_F(PdfKillRecoveryTest, KilledRunsLeaveWholeFilesOrNone) {
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        // One uncut run: what it makes, and how long it takes.
        TempDir calibration;
        fill(calibration, tool);
        QElapsedTimer clock;
        clock.start();
        tool.run(calibration);
        const qint64 duration = clock.nsecsElapsed();
        const int whole = checkFolder(calibration, tool);
        ASSERT_GT(whole, 0);

        // Files the killed runs leave in this process's private temporary
        // folder (the compressor's) are not the user's; they are cleared.
        const QByteArray privateFolder = SupportPaths::privateTempFolder();
        const QList<QByteArray> privateBefore = namesIn(privateFolder);
        test::RandomKills kills(duration, 1000000);
        for (int round = 0; round < 14; ++round) {
            SCOPED_TRACE(round);
            TempDir dir;
            // Where it can, the folder is a volume of its own, as a user's
            // folder is apart from the temporary folder of the session.
            const OwnVolume volume(dir.path(), 64 * 1024 * 1024);
            fill(dir, tool);
            const test::KilledRun run = kills.run([&] {
                tool.run(dir);
                return 0;
            });

            // The launch recovery, as the app runs it.
            ScratchJournal::recover();
            EXPECT_TRUE(ScratchJournal::unfinished().isEmpty());
            const int made = checkFolder(dir, tool);
            if (!run.killed) {
                EXPECT_EQ(made, whole);
            }
            for (const QByteArray& name : namesIn(privateFolder)) {
                if (privateBefore.contains(name)) continue;
                const QString path = QString::fromUtf8(FileUrl::joinPath(privateFolder, name));
                QFile::remove(path);
                QDir(path).removeRecursively();
            }
        }
        EXPECT_GE(kills.killed(), 4);
    }
}

// A compressed copy kept beside its original, the run killed at the steps
// that put it there: its name holds a whole PDF or nothing.
TEST_F(PdfKillRecoveryTest, KeepingACompressedCopyKilledWhileItIsPutInPlace) {
    const Tool compress = tools().at(2);
    ASSERT_STREQ(compress.name, "compress");
    for (const FileCalls::Call step :
         {FileCalls::Call::renameNoReplace, FileCalls::Call::copyData, FileCalls::Call::syncData}) {
        SCOPED_TRACE(int(step));
        TempDir dir;
        // Where it can, the folder lies apart from the temporary folder.
        const OwnVolume volume(dir.path(), 64 * 1024 * 1024);
        fill(dir, compress);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FileCalls::setFaultHook([step](FileCalls::Call call, const char* name) {
                if (call == step &&
                    (step == FileCalls::Call::syncData || QByteArray(name).endsWith("(smaller).pdf")))
                    ::raise(SIGKILL);
                return 0;
            });
            try {
                compress.run(dir);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ScratchJournal::recover();
        checkFolder(dir, compress);
    }
}

// The folder's volume runs full while the new files are written: the run
// fails, and what it wrote goes with it.
TEST_F(PdfKillRecoveryTest, AFullVolumeLeavesNothingBehind) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        TempDir dir;
        // Room for the sources (in whole pages) and two pages more, not for
        // what the tool makes.
        qint64 room = 2 * 4096;
        for (const QByteArray& bytes : tool.sources)
            room += (bytes.size() + 4095) / 4096 * 4096;
        const OwnVolume volume(dir.path(), room);
        if (!volume.mounted())
            GTEST_SKIP() << "a tmpfs can't be mounted here: " << std::strerror(volume.error());
        fill(dir, tool);
        for (auto file = tool.sources.cbegin(); file != tool.sources.cend(); ++file)
            ASSERT_EQ(readFile(dir.path(file.key())), file.value()) << "the fixture doesn't fit";
        try {
            tool.run(dir);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(checkFolder(dir, tool), 0);
        EXPECT_TRUE(ScratchJournal::unfinished().isEmpty());
        EXPECT_TRUE(namesIn(journal.path()).isEmpty());
    }
}
