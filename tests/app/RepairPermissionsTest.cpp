#include "Browser/PaneCommands/RepairPermissions.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

using namespace kestrove;

TEST(RepairPermissions, OnlyTheHomeFolderAndWhatIsInsideItByRealPath) {
    struct Case {
        const char* target;
        const char* home;
        bool allowed;
    } cases[] = {
        {"/home/ann", "/home/ann", true},
        {"/home/ann/Documents", "/home/ann", true},
        {"/home/ann/Documents", "/home/ann/", true},
        {"/home/anna/x", "/home/ann", false}, // a name that only starts like the home folder
        {"/home", "/home/ann", false},
        {"/etc", "/home/ann", false},
        {"/", "/home/ann", false},
        {"", "/home/ann", false},  // the target's real path couldn't be read
        {"/anything", "/", false}, // a home folder of "/" protects everything
    };
    for (const Case& c : cases)
        EXPECT_EQ(!RepairPermissions::refusal(c.target, c.home).has_value(), c.allowed)
            << c.target << " in " << c.home;
    const auto owner = RepairPermissions::currentOwner();
    ASSERT_TRUE(owner.has_value());
    // The user's own primary group, whatever it is called.
    EXPECT_EQ(owner->group, QString::fromLocal8Bit(::getgrgid(::getpwuid(::getuid())->pw_gid)->gr_name));
}
