#include "FileOps/Documents/PictureReader.h"
#include "RecognitionTestSupport.h"

#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;

// The text a picture shows is read in every language whose recognition data
// is installed, not in English alone.
TEST(PictureText, IsReadInTheInstalledLanguages) {
    TempDir dir;
    QString text;
    {
        const test::PrivateTessdata data(dir, {QStringLiteral("eng"), QStringLiteral("rus")});
        if (data.missing) GTEST_SKIP() << "Tesseract's " << data.missing->toStdString() << " data is not installed";
        ASSERT_TRUE(test::saveCyrillicSign(dir.path("sign.png"), 300));
        text = PictureReader::text(dir.url("sign.png"));
    }
    EXPECT_TRUE(text.contains(QStringLiteral("\u041F\u0420\u0418\u0412\u0415\u0422"))) << text.toStdString();
}
