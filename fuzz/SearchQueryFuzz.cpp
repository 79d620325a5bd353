// The search language: any text gives a query whose other forms can be made.
#include "FileCore/Search/SearchQuery.h"
#include "fuzz/FuzzText.h"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once: reading the time zone is slow next to a parse.
    static const SearchCalendar calendar = [] {
        SearchCalendar c;
        c.timeZone = QTimeZone("Europe/Berlin");
        c.firstDayOfWeek = Qt::Monday;
        return c;
    }();
    const Date now = Date::fromReference(750000000);
    const SearchQuery query = SearchQuery::parse(fuzz::text(data, size), now, calendar);
    (void)query.spotlightQuery();
    (void)query.summary();
    (void)query.isEmpty();
    return 0;
}
