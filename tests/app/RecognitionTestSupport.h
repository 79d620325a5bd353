#pragma once

#include "common/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrove::test {

// Tesseract's data for the given languages linked into a folder of `dir`,
// which is the recognition data while this lives (TESSDATA_PREFIX is put
// back after). `missing` names a language whose data isn't installed, and
// nothing is set then.
class PrivateTessdata {
public:
    PrivateTessdata(TempDir& dir, const QStringList& languages) {
        const QString folder = QStringLiteral("/usr/share/tesseract-ocr/5/tessdata/");
        for (const QString& name : languages)
            if (!QFileInfo::exists(folder + name + QStringLiteral(".traineddata"))) {
                missing = name;
                return;
            }
        dir.makeFolder("tessdata");
        for (const QString& name : languages) {
            const QString file = name + QStringLiteral(".traineddata");
            if (!QFile::link(folder + file, QString::fromUtf8(dir.path("tessdata/")) + file)) missing = name;
        }
        m_had = qEnvironmentVariableIsSet("TESSDATA_PREFIX");
        m_before = qgetenv("TESSDATA_PREFIX");
        qputenv("TESSDATA_PREFIX", dir.path("tessdata"));
        m_set = true;
    }
    ~PrivateTessdata() {
        if (!m_set) return;
        if (m_had)
            qputenv("TESSDATA_PREFIX", m_before);
        else
            qunsetenv("TESSDATA_PREFIX");
    }
    PrivateTessdata(const PrivateTessdata&) = delete;
    PrivateTessdata& operator=(const PrivateTessdata&) = delete;

    std::optional<QString> missing;

private:
    bool m_set = false;
    bool m_had = false;
    QByteArray m_before;
};

// "ПРИВЕТ МИР" in large black letters on white, saved as a PNG at `path`.
inline bool saveCyrillicSign(const QByteArray& path, int height) {
    QImage picture(1200, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(90);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(40, (height - 200) / 2, 1120, 200), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("\u041F\u0420\u0418\u0412\u0415\u0422 \u041C\u0418\u0420"));
    }
    return picture.save(QString::fromUtf8(path), "PNG");
}

} // namespace kestrove::test
