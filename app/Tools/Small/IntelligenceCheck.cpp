/*
 * Runs the on-device model on a fixed request and, given a file, on that file, printing each
 * answer as a labelled line.
 */
#include "Tools/Small/IntelligenceCheck.h"

#include "FileOps/Documents/PictureReader.h"
#include "FileOps/Finders/OnDeviceModel.h"
#include "Support/PdfText.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <cstdio>

namespace kestrove::IntelligenceCheck {

namespace {
void line(const char* label, const QString& text) {
    std::printf("%s: %s\n", label, text.toUtf8().constData());
}
} // namespace

int run(const QString& file) {
    // An empty reason means usable; the later calls are made either way.
    const QString reason = OnDeviceModel::unavailableReason();
    line("Model usable", reason.isEmpty() ? QStringLiteral("yes") : QStringLiteral("no"));
    line("Reason", reason);
    line("Search words",
         OnDeviceModel::searchWords(QStringLiteral("Where are my PDF files from last week?")));
    if (!file.isEmpty()) {
        PdfText::install();
        const QUrl url = FileUrl::fromPath(FileName::encode(file));
        if (PictureReader::canRead(url)) line("Picture text", PictureReader::text(url).left(200));
        line("Suggested name",
             OnDeviceModel::suggestName(url, Date::now()).value_or(QStringLiteral("(none)")));
        line("Summary", OnDeviceModel::summarise(url));
    }
    // Output to a pipe or file is buffered, so it is pushed out before returning. The exit code is
    // 0 whatever the model answered.
    std::fflush(stdout);
    return 0;
}

} // namespace kestrove::IntelligenceCheck
