// Plain-language commands ("move pdfs from last week into Taxes").
#include "FileOps/Rules/PlainCommands.h"
#include "fuzz/FuzzText.h"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once: reading the time zone is slow next to a parse.
    static const SearchCalendar calendar = [] {
        SearchCalendar c;
        c.timeZone = QTimeZone("America/New_York");
        return c;
    }();
    const Date now = Date::fromReference(750000000);
    if (const std::optional<PlainCommand> command =
            PlainCommand::parse(fuzz::text(data, size), now, calendar)) {
        (void)command->describe(0);
        (void)command->describe(3);
    }
    return 0;
}
