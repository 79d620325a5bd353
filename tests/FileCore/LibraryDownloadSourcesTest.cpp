/*
 * Pins down the catalogue of download sources: its tables, how an address is reduced to a host and
 * a site, and how page, download and agent together choose a source. Most tests run through tables
 * of C strings in which nullptr stands for no value, converted by one small helper. Row numbers
 * and counts are fixed here, so a change to the catalogue's order or size has to be made in both
 * places. The last test connects the catalogue to the search language and relies on a guard object
 * to disconnect it.
 */
#include "FileCore/Library/DownloadSources.h"
#include "tests/FileCore/SearchQueryTestSupport.h"

#include <gtest/gtest.h>

using namespace kestrove;
namespace DS = DownloadSources;

namespace {

// Keeps absent and empty apart: nullptr gives no value, while "" gives an empty string. Both are
// tried as an agent below.
std::optional<QString> text(const char* s) {
    if (!s) return std::nullopt;
    return QString::fromUtf8(s);
}

TEST(LibraryDownloadSources, TablesHaveTheirRowsAndSuffixesOfTheirOwn) {
    // Sizes are asserted first because the rest indexes by row, into suffixCounts and into fixed
    // rows of both tables.
    ASSERT_EQ(DS::services().size(), 33);
    ASSERT_EQ(DS::apps().size(), 11);
    ASSERT_EQ(DS::aliases().size(), 20);
    const int suffixCounts[] = {3, 4, 2, 4, 2, 1, 3, 3, 1, 2, 2, 3, 5, 2, 4, 2, 2,
                                1, 2, 2, 3, 1, 1, 2, 2, 3, 2, 3, 3, 3, 5, 1, 3};
    for (qsizetype row = 0; row < DS::services().size(); ++row) {
        const DS::Service& service = DS::services()[row];
        EXPECT_EQ(service.hostSuffixes.size(), suffixCounts[row]) << service.id.toStdString();
        // The check runs one way: a suffix may not lie under one from an earlier row, but a narrow
        // one may precede a broader one. The added dot keeps the match on whole labels, so
        // "notslack.com" is not under "slack.com".
        for (const QString& suffix : service.hostSuffixes) {
            // Hosts are compared in lower case, as the host test shows, so a capital letter here
            // would keep the suffix from matching.
            EXPECT_EQ(suffix, suffix.toLower());
            EXPECT_TRUE(suffix.contains(u'.')) << suffix.toStdString();
            // No suffix lies under a suffix of an earlier row…
            for (qsizetype earlier = 0; earlier < row; ++earlier)
                for (const QString& other : DS::services()[earlier].hostSuffixes)
                    EXPECT_FALSE(suffix == other || suffix.endsWith(u'.' + other))
                        << suffix.toStdString() << " under " << other.toStdString();
            // …so a host under any suffix goes to that suffix's row.
            const std::optional<DownloadSource> found = DS::classify(
                QStringLiteral("https://files.") + suffix + QStringLiteral("/x"), std::nullopt, std::nullopt);
            ASSERT_TRUE(found) << suffix.toStdString();
            // The parentheses around the braces are needed: the preprocessor would otherwise split
            // the macro's arguments at the commas.
            EXPECT_EQ(*found, (DownloadSource{service.id, service.name, true})) << suffix.toStdString();
        }
    }
    // The Zoom app records the same name as the service's first domain.
    EXPECT_EQ(DS::apps()[7].id, u"zoom");
    // Tied to positions: a row inserted further up moves both indexes, and suffixCounts along with
    // them.
    EXPECT_EQ(DS::apps()[7].agents.first(), DS::services()[23].hostSuffixes.first());
    // Every alias stands for a listed source.
    for (const DS::Alias& alias : DS::aliases()) {
        // Goes through the same lookup as a typed word, so an alias whose id is in neither table
        // fails here.
        const std::optional<DownloadSource> named = DS::named(alias.typed);
        ASSERT_TRUE(named) << alias.typed.toStdString();
        EXPECT_EQ(named->id, alias.id);
    }
}

TEST(LibraryDownloadSources, HostReadsWebAddressesOnly) {
    // Scheme and host ignore case and outer white space is dropped, but the "blob:" prefix counts
    // in lower case alone. A host without a dot, such as "nas", is refused, and so is an address
    // without a scheme.
    const std::pair<const char*, const char*> cases[] = {
        {"https://files.slack.com/a/b.pdf", "files.slack.com"},
        {"  https://github.com/x.zip \n", "github.com"},
        {"HTTPS://Files.Slack.COM/x", "files.slack.com"},
        {"ftp://ftp.example.org/pub/a.tar", "ftp.example.org"},
        {"blob:https://drive.google.com/abc", "drive.google.com"},
        {"BLOB:https://drive.google.com/abc", nullptr},
        {"file:///home/a/b.pdf", nullptr},
        {"data:text/plain;base64,SGk=", nullptr},
        {"mailto:someone@example.com", nullptr},
        {"http://nas/share/a.pdf", nullptr},
        {"drive.google.com/file", nullptr},
        {"", nullptr},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DS::host(QString::fromUtf8(in)), text(out)) << in;
}

TEST(LibraryDownloadSources, SiteKeepsTheRegistrablePart) {
    // Keeping the last two labels would turn "mail.example.co.uk" into "co.uk", so such endings
    // keep three. A numeric address has no registrable part and comes back whole.
    const std::pair<const char*, const char*> cases[] = {
        {"mail.example.co.uk", "example.co.uk"}, {"a.b.example.com", "example.com"},
        {"www.example.de", "example.de"},        {"cdn.shop.com.au", "shop.com.au"},
        {"example.com", "example.com"},          {"192.168.1.10", "192.168.1.10"},
        {"dl.example.io", "example.io"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DS::site(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(LibraryDownloadSources, ClassifyTriesThePageFirstThenTheDownloadThenTheAgent) {
    struct Case {
        const char* download;
        const char* page;
        const char* agent;
        std::optional<DownloadSource> expected;
    };
    const auto known = [](const char* id, const char* name) {
        return std::optional<DownloadSource>(
            DownloadSource{QString::fromUtf8(id), QString::fromUtf8(name), true});
    };
    // An unlisted site has no name of its own, so the host part serves as both id and name, and
    // isKnown is false.
    const auto site = [](const char* s) {
        return std::optional<DownloadSource>(
            DownloadSource{QString::fromUtf8(s), QString::fromUtf8(s), false});
    };
    // In the second case the page comes first but is no service, so the download's host still
    // gives GitHub before the page's site is considered. Agents match whatever their case but not
    // with extra spaces, and an unlisted agent such as "Firefox" gives nothing.
    const Case cases[] = {
        // The page's service wins over the download's.
        {"https://dl.dropboxusercontent.com/x.zip", "https://mail.google.com/mail/u/0", nullptr,
         known("gmail", "Gmail")},
        // Every host is tried against the services before the fallback.
        {"https://objects.githubusercontent.com/x", "https://blog.example.org/post", nullptr,
         known("github", "GitHub")},
        // Unlisted hosts give the page's site.
        {"https://cdn.files.example.net/a.pdf", "https://news.example.co.uk/story", "Firefox",
         site("example.co.uk")},
        // Specific company services come before the company.
        {"https://teams.microsoft.com/l/file", nullptr, nullptr, known("teams", "Microsoft Teams")},
        {"https://outlook.office.com/mail", nullptr, nullptr, known("outlook", "Outlook")},
        {"https://www.microsoft.com/download", nullptr, nullptr, known("microsoft", "Microsoft")},
        {"https://notslack.com/a", nullptr, nullptr, site("notslack.com")},
        // Without a web host, the agent decides.
        {"file:///tmp/a.pdf", "mailto:a@b.com", "Microsoft Teams", known("teams", "Microsoft Teams")},
        {nullptr, nullptr, "MICROSOFT TEAMS", known("teams", "Microsoft Teams")},
        {nullptr, nullptr, "zoom.us", known("zoom", "Zoom")},
        {nullptr, nullptr, "sharingd", known("app:airdrop", "AirDrop")},
        {"data:image/png;base64,AA==", nullptr, "Firefox", std::nullopt},
        {nullptr, nullptr, "", std::nullopt},
        {nullptr, nullptr, " slack", std::nullopt},
        {nullptr, nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DS::classify(text(c.download), text(c.page), text(c.agent)), c.expected)
            << (c.download ? c.download : "-") << " " << (c.page ? c.page : "-") << " "
            << (c.agent ? c.agent : "-");
}

TEST(LibraryDownloadSources, NamedReadsTypedWordsAndHostsListsSuffixes) {
    // Case is ignored, but the word has to match as a whole: a space at either end makes it
    // unknown. "mail" and "Gmail" lead to different sources, an app and a web service.
    const std::pair<const char*, const char*> cases[] = {
        {"twitter", "x"},
        {"TWITTER", "x"},
        {"Twitter", "x"},
        {"google drive", "googledrive"},
        {"mail", "app:mail"},
        {"Gmail", "gmail"},
        {"microsoft teams", "teams"},
        {"teams", "teams"},
        {"whatsapp", "whatsapp"},
        {"yahoo mail", "yahoomail"},
        {"imessage", "app:messages"},
        {"signal", "app:signal"},
        {" gmail", nullptr},
        {"gmail ", nullptr},
        {"myspace", nullptr},
        {"", nullptr},
    };
    for (const auto& [word, id] : cases) {
        const std::optional<DownloadSource> found = DS::named(QString::fromUtf8(word));
        // The first branch is spelled out as an optional because a QString and nullopt have no
        // common type for the conditional.
        EXPECT_EQ(found ? std::optional<QString>(found->id) : std::nullopt, text(id)) << word;
        if (found) {
            EXPECT_TRUE(found->isKnown);
        }
    }
    // The result carries the source's own name, not the word that was typed.
    EXPECT_EQ(DS::named(QStringLiteral("Twitter"))->name, u"X");
    EXPECT_EQ(DS::hosts(QStringLiteral("gmail")).size(), 3);
    // Takes an id and not a typed word, so unlike the lookup by name it minds the case. An app's
    // id such as "app:mail" has no hosts to list.
    EXPECT_TRUE(DS::hosts(QStringLiteral("Gmail")).isEmpty());
    EXPECT_TRUE(DS::hosts(QStringLiteral("app:mail")).isEmpty());
}

// The search language reads source words through the installed catalogue.
TEST(LibraryDownloadSources, InstalledCatalogueNamesSourcesForTheSearchLanguage) {
    // Declared before install so that the hooks are cleared when the test ends, even if an
    // expectation fails. Left in place, they would affect later tests in the same process.
    test::FakeSources restore; // puts the hooks back to none afterwards
    DS::install();
    // Parses against a fixed moment and calendar, so the outcome doesn't depend on when the test
    // runs.
    const auto source = [](const char* typed) {
        return SearchQuery::parse(QString::fromUtf8(typed), Date::fromUnix(1'700'000'000.0),
                                  test::calendarIn({}))
            .source;
    };
    EXPECT_EQ(source("pdfs from twitter"), (DownloadSource{QStringLiteral("x"), QStringLiteral("X"), true}));
    EXPECT_EQ(source("from google drive")->id, u"googledrive");
    // A listed source is recognised without "from" in front of it.
    EXPECT_EQ(source("github zips")->id, u"github");
    // An unlisted host after "from" is cut down to its site, as classify does, and is marked as
    // not known. A listed host, as in the next line, gives its service instead.
    EXPECT_EQ(source("from dl.example.co.uk"),
              (DownloadSource{QStringLiteral("example.co.uk"), QStringLiteral("example.co.uk"), false}));
    EXPECT_EQ(source("from files.slack.com")->id, u"slack");
    EXPECT_FALSE(source("holiday photos"));
}

} // namespace
