#pragma once

// A PDF file opened the way the program draws and reads its pages (the `pdf`
// module), for tests that look inside a file they wrote.

#include "FileOps/OptionalModule.h"
#include "Support/PdfPages.h"

#include <QFile>
#include <gtest/gtest.h>
#include <memory>

namespace kestrove::test {

// The PDF at `path` (with a password when given); none, and a test failure
// when the module is missing, when it doesn't open.
inline std::unique_ptr<PdfPages::Document> openPdfPages(const QByteArray& path, const QString& password = {}) {
    PdfPages::Reader* reader = PdfPages::reader();
    if (!reader) {
        ADD_FAILURE() << OptionalModule::failure(QStringLiteral("pdf")).toStdString();
        return nullptr;
    }
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    PdfPages::Status status;
    return reader->openData(file.readAll(), password, &status);
}

} // namespace kestrove::test
