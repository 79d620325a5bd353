// Rename templates ({name}, {n:width}, {date:pattern} …) and date patterns.
#include "FileOps/Rename/RenamePlan.h"
#include "FileOps/Rename/RenameSteps.h"
#include "FileOps/NameTemplate.h"
#include "fuzz/FuzzText.h"

using namespace kestrove;

// Runs one input three ways: as a rename template whose number and date fields call back into the
// lambdas here, then as a bare date pattern through two formatters. Name, extension, date and zone
// are fixed, so runs differ only by the input; the results are dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = fuzz::text(data, size);
    static const QTimeZone zone("Asia/Tokyo"); // made once: reading it is slow
    const Date date = Date::fromReference(750000000.25);
    const RenamePlan::NumberCallback number = [](std::optional<int64_t> width) {
        RenameStep::Numbering numbering;
        numbering.start = 7;
        return numbering.text(41, width);
    };
    // A date field without a pattern arrives as nullopt and is formatted with a null string.
    const RenamePlan::DateTextCallback dateText = [&](const std::optional<QString>& format) {
        return RenamePlan::dateText(date, format.value_or(QString()), zone);
    };
    (void)RenamePlan::expand(text, QStringLiteral("photo"), QStringLiteral("jpg"), QStringLiteral("Trip"),
                             number, dateText);
    (void)RenamePlan::dateText(date, text, zone);
    (void)NameTemplate::formatDate(text, date, zone);
    return 0;
}
