/*
 * Checks the wording and the decisions around drives: the question asked when a volume is in use,
 * the health report, what is done for a mounted volume, and how an eject error is classed. Nearly
 * everything here is a plain function fed made-up values and compared with exact text or an enum
 * value, so no drive or window is needed. Most tests walk a table of cases, where a new rule is
 * one more row. The exception is the last check, which calls the real eject on a path that is no
 * mount point.
 */
#include "FileCore/VolumeEject.h"
#include "Places/DriveReport.h"
#include "Places/Eject.h"
#include "platform/MountTable.h"
#include "platform/VolumeFacts.h"

#include <gtest/gtest.h>

using namespace kestrove;

TEST(InUse, QuestionNamesTheUsersAndOffersToQuitOnlyProgramsWithWindows) {
    const QString title = QStringLiteral("“Backup” couldn't be ejected");
    // Only the name varies between the applications, so differences in the expected text come from
    // names and counts alone.
    auto app = [](const QString& name) { return InUse::Application{1, name, {7}}; };
    // Applications are named first, then the processes in sorted order: "zsh", "bash" after Editor
    // reads "Editor, bash, zsh". One application is named on the quit button and two are counted;
    // an empty name is left out of the sentence and becomes "App" on the button.
    struct Case {
        QList<InUse::Application> apps;
        QStringList processes;
        QString informative;
        QStringList buttons;
    } cases[] = {
        {{}, {"rsync"}, "It's in use by: rsync.", {"Try Again", "Cancel"}},
        {{app("Editor")},
         {"zsh", "bash"},
         "It's in use by: Editor, bash, zsh.",
         {"Quit Editor and Retry", "Try Again", "Cancel"}},
        {{app("Editor"), app("Viewer")},
         {},
         "It's in use by: Editor, Viewer.",
         {"Quit 2 Apps and Retry", "Try Again", "Cancel"}},
        // A process named like the application is named once.
        {{app("Editor")},
         {"Editor"},
         "It's in use by: Editor.",
         {"Quit Editor and Retry", "Try Again", "Cancel"}},
        {{app("")}, {"x"}, "It's in use by: x.", {"Quit App and Retry", "Try Again", "Cancel"}},
        {{},
         {},
         "Something is still using it. Close any windows or documents from it and try again.",
         {"Try Again", "Cancel"}},
    };
    for (const Case& c : cases) {
        const InUse::Question q = InUse::question(title, c.apps, c.processes);
        EXPECT_EQ(q.message, title);
        EXPECT_EQ(q.informative, c.informative);
        EXPECT_EQ(q.buttons, c.buttons);
        EXPECT_EQ(q.offersQuit, !c.apps.isEmpty());
    }
}

TEST(DriveHealth, ReportSaysTheHealthAndListsTheFacts) {
    // Whether the disk is internal, solid state or encrypted is left at its default here; the
    // expected text shows that as a plain "USB", "Hard disk" and "exfat".
    DriveInfo info;
    info.mediaName = QStringLiteral("Acme Stick");
    info.protocolName = QStringLiteral("USB");
    info.fileSystem = QStringLiteral("exfat");
    // Sizes are told in decimal units: 64,000,000,000 bytes read as 64 GB, where units of 1024
    // would give about 59.6.
    info.totalBytes = 64'000'000'000;
    // Zero is a known amount, so the line about free space stays and says "Zero bytes".
    info.freeBytes = 0;
    info.health = DriveInfo::Health::failing;
    DriveHealth::Report r = DriveHealth::report(info, QStringLiteral("Backup"));
    EXPECT_EQ(r.message, QStringLiteral("Backup: Failing"));
    EXPECT_TRUE(r.critical);
    EXPECT_EQ(
        r.informative,
        QStringLiteral("Failing — the disk reports it is wearing out. Back it up now and replace it.\n\n"
                       "Disk: Acme Stick\nConnection: USB\nType: Hard disk\nFormat: exfat\n"
                       "Free: Zero bytes of 64 GB"));

    struct Case {
        bool internal;
        bool ssd;
        bool encrypted;
        QString media;
        QString startsWith;
    } cases[] = {
        // Without a media name the facts start with the connection.
        {true, true, true, "",
         "This disk doesn't report its health.\n\nConnection: USB (internal)\nType: SSD\nFormat: exfat, "
         "encrypted"},
        {false, false, false, "",
         "This kind of external disk doesn't report its health over its connection.\n\nConnection: USB\n"},
    };
    // The connection, format and sizes carry over from the report above; each pass sets every
    // field that varies, so no case depends on the one before.
    for (const Case& c : cases) {
        info.health = DriveInfo::Health::unknown;
        info.isInternal = c.internal;
        info.isSolidState = c.ssd;
        info.encrypted = c.encrypted;
        info.mediaName = c.media;
        r = DriveHealth::report(info, QStringLiteral("Disk"));
        EXPECT_FALSE(r.critical);
        EXPECT_EQ(r.message, QStringLiteral("Disk: Not reported"));
        EXPECT_TRUE(r.informative.startsWith(c.startsWith)) << r.informative.toStdString();
    }
    // The facts are still those of the last case, so only the health differs; the prefix compared
    // ends before them.
    info.health = DriveInfo::Health::verified;
    r = DriveHealth::report(info, QStringLiteral("Disk"));
    EXPECT_FALSE(r.critical);
    EXPECT_EQ(r.message, QStringLiteral("Disk: Verified"));
    EXPECT_TRUE(r.informative.startsWith(QStringLiteral("Healthy — the disk reports no problems.\n\n")));
}

TEST(Catalogue, OnlyExternalLocalVolumesWhereRemovableMediaMountAreHandled) {
    using A = Catalogue::Action;
    // An empty optional inside the facts means that one answer is unknown, while the empty
    // optional in the "Gone" row means there are no facts at all.
    auto facts = [](std::optional<bool> local, std::optional<bool> internal) {
        VolumeFacts f;
        f.isLocal = local;
        f.isInternal = internal;
        return std::optional<VolumeFacts>(f);
    };
    // Unknown is not treated alike: a volume not known to be internal counts as external, but one
    // not known to be local gets no action. A disk image, or `on` being false, takes away only the
    // catalogue. "/mnt/data" has the same facts as the first row, so its path alone rules it out.
    struct Case {
        QByteArray mount;
        std::optional<VolumeFacts> facts;
        bool image;
        bool on;
        A action;
    } cases[] = {
        {"/media/ann/Backup", facts(true, false), false, true, A::backupsAndCatalogue},
        {"/run/media/ann/Backup", facts(true, std::nullopt), false, true, A::backupsAndCatalogue},
        {"/media/ann/Backup", facts(true, false), false, false, A::backupsOnly},
        {"/media/ann/Image", facts(true, false), true, true, A::backupsOnly},
        {"/media/ann/Share", facts(false, false), false, true, A::none},
        {"/media/ann/Inside", facts(true, true), false, true, A::none},
        {"/mnt/data", facts(true, false), false, true, A::none},
        {"/media/ann/Gone", std::nullopt, false, true, A::none},
        {"/media/ann/Unknown", facts(std::nullopt, false), false, true, A::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Catalogue::actionFor(c.mount, c.facts, c.image, c.on), c.action) << c.mount.data();

    // Only the source is filled in, so the device name has to be enough to decide.
    MountEntry loop;
    loop.source = "/dev/loop3";
    EXPECT_TRUE(Catalogue::isDiskImage(loop));
    loop.source = "/dev/sdb1";
    EXPECT_FALSE(Catalogue::isDiskImage(loop));
}

TEST(VolumeEject, BusyIsToldApartFromOtherRefusals) {
    EXPECT_EQ(VolumeEject::outcomeForError(QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy")),
              VolumeEject::Outcome::busy);
    // A refusal over permission must not pass for a busy volume, since closing programs wouldn't
    // cure it.
    EXPECT_EQ(
        VolumeEject::outcomeForError(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain")),
        VolumeEject::Outcome::failed);
    // A folder that is not a mount point is not a volume to eject.
    EXPECT_EQ(VolumeEject::eject("/proc/self").outcome, VolumeEject::Outcome::unavailable);
}
