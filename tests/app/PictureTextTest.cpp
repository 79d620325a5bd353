#include "FileOps/PictureReader.h"
#include "common/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;

// The text a picture shows is read in every language whose recognition data
// is installed, not in English alone.
TEST(PictureText, IsReadInTheInstalledLanguages) {
    const QString folder = QStringLiteral("/usr/share/tesseract-ocr/5/tessdata/");
    for (const char* name : {"eng", "rus"})
        if (!QFileInfo::exists(folder + QLatin1String(name) + QStringLiteral(".traineddata")))
            GTEST_SKIP() << "Tesseract's " << name << " data is not installed";
    TempDir dir;
    dir.makeFolder("tessdata");
    for (const char* name : {"eng", "rus"}) {
        const QString file = QLatin1String(name) + QStringLiteral(".traineddata");
        ASSERT_TRUE(QFile::link(folder + file, QString::fromUtf8(dir.path("tessdata/")) + file));
    }
    const QByteArray before = qgetenv("TESSDATA_PREFIX");
    const bool had = qEnvironmentVariableIsSet("TESSDATA_PREFIX");
    qputenv("TESSDATA_PREFIX", dir.path("tessdata"));

    QImage picture(1200, 300, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(90);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(40, 50, 1120, 200), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("\u041F\u0420\u0418\u0412\u0415\u0422 \u041C\u0418\u0420"));
    }
    ASSERT_TRUE(picture.save(QString::fromUtf8(dir.path("sign.png")), "PNG"));
    const QString text = PictureReader::text(dir.url("sign.png"));

    if (had)
        qputenv("TESSDATA_PREFIX", before);
    else
        qunsetenv("TESSDATA_PREFIX");
    EXPECT_TRUE(text.contains(QStringLiteral("\u041F\u0420\u0418\u0412\u0415\u0422"))) << text.toStdString();
}
