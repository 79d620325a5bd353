/*
 * Checks how a sync client's status lines become a path and a cloud state, and how the socket
 * paths and the request line are built. The functions under test work on plain bytes, so no
 * running client or socket is needed.
 */
#include "FileCore/SyncClientStatus.h"

#include <gtest/gtest.h>

using namespace kestrove;

namespace {

TEST(SyncClientStatus, StatusLinesBecomeCloudStates) {
    const std::optional<CloudStatus> none;
    const CloudStatus failed = CloudStatus::error(QStringLiteral("The sync client couldn't sync this item."));
    // isReply false means parse returns nothing at all. isReply true with status none is a valid
    // answer about an item that has no cloud state. A +SWM suffix leaves the state as it is:
    // NEW+SWM still counts as uploading.
    const struct {
        QByteArray line;
        bool isReply;
        QByteArray path;
        std::optional<CloudStatus> status;
    } cases[] = {
        {"STATUS:OK:/home/jo/Nextcloud/a.txt", true, "/home/jo/Nextcloud/a.txt", CloudStatus::local()},
        {"STATUS:OK+SWM:/home/jo/Nextcloud/shared", true, "/home/jo/Nextcloud/shared", CloudStatus::local()},
        {"STATUS:SYNC:/n/a", true, "/n/a", CloudStatus::uploading()},
        {"STATUS:NEW+SWM:/n/new file.txt", true, "/n/new file.txt", CloudStatus::uploading()},
        {"STATUS:IGNORE:/n/.sync.log", true, "/n/.sync.log", CloudStatus::local()},
        {"STATUS:ERROR:/n/bad", true, "/n/bad", failed},
        // Not synced by this client: no cloud item.
        {"STATUS:NOP:/home/jo/Documents/a.txt", true, "/home/jo/Documents/a.txt", none},
        // The path is everything after the state, colons included.
        {"STATUS:OK:/n/10:30 meeting.md", true, "/n/10:30 meeting.md", CloudStatus::local()},
        // Lines that carry no item's state.
        {"REGISTER_PATH:/home/jo/Nextcloud", false, {}, none},
        {"UPDATE_VIEW:/home/jo/Nextcloud", false, {}, none},
        {"STATUS:SOMETHING:/n/a", false, {}, none},
        {"STATUS:OK:relative/a", false, {}, none},
        {"STATUS:OK", false, {}, none},
        {"", false, {}, none},
    };
    for (const auto& c : cases) {
        const auto reply = SyncClientStatus::parse(c.line);
        ASSERT_EQ(reply.has_value(), c.isReply) << c.line.constData();
        // Both sides agree that there is no reply, so there is no path or status to compare.
        if (!reply) continue;
        EXPECT_EQ(reply->path, c.path) << c.line.constData();
        EXPECT_EQ(reply->status, c.status) << c.line.constData();
    }
}

TEST(SyncClientStatus, SocketsAndRequests) {
    EXPECT_EQ(SyncClientStatus::socketPaths("/run/user/1000"),
              (QList<QByteArray>{"/run/user/1000/Nextcloud/socket", "/run/user/1000/ownCloud/socket"}));
    // Without a runtime directory there is nowhere to look, so no path is built from the empty
    // name.
    EXPECT_TRUE(SyncClientStatus::socketPaths({}).isEmpty());
    // The path is sent as it is, with its space unescaped; the newline ends the request.
    EXPECT_EQ(SyncClientStatus::request("/n/a b.txt"), QByteArray("RETRIEVE_FILE_STATUS:/n/a b.txt\n"));
}

} // namespace
