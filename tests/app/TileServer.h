#pragma once

// A tile server of the tests' own on the loopback address: it answers
// "GET /z/x/y.png" with a small PNG of one colour, or with the status a test
// sets for a path, after an optional delay, and keeps what it was asked.
#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace kestrove::test {

class TileServer : public QObject {
public:
    struct Request {
        QString path;
        QByteArray userAgent;
        QByteArray ifModifiedSince;
    };
    QList<Request> requests;
    QHash<QString, QByteArray> statusOf; // "404 Not Found", "304 Not Modified", "200 OK" with `body`
    QHash<QString, QByteArray> bodyOf;
    int delayMs = 0;
    int open = 0; // asked and not answered yet
    int mostOpen = 0;

    TileServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    QString address() const {
        return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(m_server.serverPort());
    }
    QStringList paths() const {
        QStringList out;
        for (const Request& r : requests)
            out.append(r.path);
        return out;
    }

    static QByteArray png(QColor colour) {
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(colour);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return buffer.data();
    }

private:
    void serve(QTcpSocket* socket) {
        auto* seen = new QByteArray;
        connect(socket, &QTcpSocket::disconnected, socket, [socket, seen] {
            delete seen;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, seen] {
            seen->append(socket->readAll());
            // One request at a time on a connection (no pipelining).
            while (true) {
                const qsizetype end = seen->indexOf("\r\n\r\n");
                if (end < 0) return;
                const QByteArray head = seen->left(end);
                seen->remove(0, end + 4);
                answer(socket, head);
            }
        });
    }

    void answer(QTcpSocket* socket, const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        Request request;
        request.path = QString::fromLatin1(lines.value(0).split(' ').value(1));
        for (const QByteArray& line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "user-agent") request.userAgent = value;
            if (name == "if-modified-since") request.ifModifiedSince = value;
        }
        requests.append(request);
        mostOpen = std::max(mostOpen, ++open);
        const QByteArray status = statusOf.value(request.path, "200 OK");
        const QByteArray body =
            status.startsWith("200") ? bodyOf.value(request.path, png(Qt::darkGreen)) : QByteArray();
        const QByteArray reply = "HTTP/1.1 " + status + "\r\nContent-Type: image/png\r\nContent-Length: " +
                                 QByteArray::number(body.size()) + "\r\n\r\n" + body;
        QTimer::singleShot(delayMs, socket, [this, socket, reply] {
            --open;
            socket->write(reply);
        });
    }

    QTcpServer m_server;
};

} // namespace kestrove::test
