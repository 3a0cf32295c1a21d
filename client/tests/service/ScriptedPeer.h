/*
 * Listens on a loopback port chosen by the system. Incoming bytes are gathered per socket until
 * the headers and a Content-Length body are complete. The request is then parsed, recorded in
 * requests and passed to handler, and the reply is written as a JSON response that closes the
 * connection. A test sets handler and points its client at url(). die() then lets it simulate a
 * lost service mid-request.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

/**
 * A tiny HTTP/1.1 peer on a loopback port for answers the real service never gives. Every
 * request is recorded and answered by `handler`; a handler that returns `hold` leaves the
 * connection open without an answer. Each connection carries one request.
 */
class ScriptedPeer : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QUrl url;
        QHash<QByteArray, QByteArray> headers;
        QByteArray body;
    };
    struct Response
    {
        /* With the defaults, a response is 200 with an empty body and no Content-Range. */
        int status = 200;
        QByteArray body;
        QByteArray contentRange;
        bool hold = false;
    };

    std::function<Response(const Request&)> handler;
    QList<Request> requests;

    ScriptedPeer()
    {
        /* Port 0 lets the system pick a free port, and url() reads that port back with
           serverPort(). */
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket]() {
                    handleData(socket);
                });
                /* Accepted sockets are children of the server, which is how die() finds them. Each
                   one deletes itself once its peer disconnects. */
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
    }

    /** Stops listening and drops every open connection, as a service that died. */
    void die()
    {
        m_server.close();
        for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>()) {
            socket->abort();
        }
    }

private:
    void handleData(QTcpSocket* socket)
    {
        /* Data can arrive in pieces, so each socket keeps a buffer until a full request is
           present. */
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        Request request;
        /* Lines are split on '\n' and trimmed, which removes the trailing '\r'. The first line,
           such as "GET /path HTTP/1.1", gives the method and the target. */
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        request.method = first.value(0);
        request.url = QUrl(QString::fromLatin1(first.value(1)));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon > 0) {
                /* Names are lower-cased so the Content-Length lookup works whatever case the
                   client used. A repeated header keeps only its last value. */
                request.headers.insert(
                    lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
            }
        }
        /* A missing Content-Length gives 0. The body starts four bytes after the header end: with
           end at 100 and length 20, 124 bytes must be buffered. */
        const qsizetype length = request.headers.value("content-length").toLongLong();
        if (buffer.size() < end + 4 + length) {
            return;
        }
        request.body = buffer.mid(end + 4, length);
        /* The buffer is dropped once the request is complete, so any bytes after the body are
           discarded. */
        m_buffers.remove(socket);
        requests.append(request);
        /* With no handler set, every request gets 404 with body "{}". */
        const Response response = handler ? handler(request) : Response { 404, "{}", {}, false };
        if (response.hold) {
            return;
        }
        /* The reason phrase is always "X", and Content-Type is always JSON, whatever the body
           holds. */
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\nContent-Type: application/json\r\n";
        if (!response.contentRange.isEmpty()) {
            out += "Content-Range: " + response.contentRange + "\r\n";
        }
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n"
            + response.body;
        socket->write(out);
        /* The socket closes only after the written data has been sent, and its disconnected signal
           then deletes it. */
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
