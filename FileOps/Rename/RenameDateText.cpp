#include "FileOps/Rename/RenamePlan.h"

#include "FileOps/NameTemplate.h"

namespace kestrove {

// Names take their dates from the one date-pattern writer the folder rules use too.
QString RenamePlan::dateText(Date date, const QString& format, const QTimeZone& zone) {
    return NameTemplate::formatDate(format.isEmpty() ? NameTemplate::defaultDatePattern : format, date, zone);
}

} // namespace kestrove
