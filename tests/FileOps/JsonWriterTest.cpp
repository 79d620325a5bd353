#include "FileOps/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace kestrove;

// Every text written as a JSON string reads back as the same text, with the
// characters JSON reserves escaped wherever they fall in it.
TEST(JsonWriter, StringsReadBackAsWritten) {
    const QList<QString> texts = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("file:///home/a/IMG_0001%20holiday.JPG"),
        QStringLiteral("\"quoted\""),
        QStringLiteral("back\\slash\\"),
        QStringLiteral("\\\""),
        QStringLiteral("line\nbreak\r\ttab\b\f"),
        QStringLiteral("\x01start and end\x1f"),
        QString(QChar(0)) + QStringLiteral("nul"),
        QStringLiteral("caf\u00e9 \u65e5\u672c \U0001F600"),
        QStringLiteral("mixed \"a\\b\"\n\u00e9\x02 tail"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        QByteArray out = "[";
        JsonWriter::appendString(out, text);
        out.append(']');
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(out, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << out.constData();
        EXPECT_EQ(document.array().at(0).toString(), text);
    }
}
