/*
 * Relays each accepted loopback connection to the upstream host, forwarding client bytes as they
 * arrive. What happens to each chunk of the upstream answer depends on the current mode. The
 * upstream socket is created as a child of the client socket, so it is destroyed together with the
 * client.
 */
#include "support/CuttingProxy.h"

#include <QPointer>
#include <QTcpSocket>

CuttingProxy::CuttingProxy(QHostAddress upstreamHost, quint16 upstreamPort, QObject* parent)
    : QObject(parent)
    , m_upstreamHost(std::move(upstreamHost))
    , m_upstreamPort(upstreamPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &CuttingProxy::accept);
}

bool CuttingProxy::listen()
{
    // Binds to a free port chosen by the system; port() reports which one.
    return m_server.listen(QHostAddress::LocalHost);
}

void CuttingProxy::accept()
{
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        auto* upstream = new QTcpSocket(client);
        QPointer<QTcpSocket> clientGuard(client);
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream]() {
            upstream->write(client->readAll());
        });
        // Sends any client bytes that are still unread once the upstream link is up.
        connect(upstream, &QTcpSocket::connected, upstream, [client, upstream]() {
            if (client->bytesAvailable() > 0) {
                upstream->write(client->readAll());
            }
        });
        connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream]() {
            // The mode applies when the answer comes, also on a kept-alive connection.
            const Mode mode = m_mode;
            const QByteArray answer = upstream->readAll();
            if (mode == Mode::Pass) {
                client->write(answer);
                return;
            }
            // Hold mode matches neither branch: the answer is read and discarded, and the client
            // stays connected with nothing to read. In Cut mode, m_cut rises once for each
            // upstream chunk that arrives.
            if (mode == Mode::Cut) {
                // The service has done its work; the client never hears of it.
                ++m_cut;
                client->abort();
                client->deleteLater();
            }
        });
        // The QPointer lets this handler skip the client once it has been deleted.
        connect(upstream, &QTcpSocket::disconnected, client, [clientGuard]() {
            if (clientGuard) {
                clientGuard->disconnectFromHost();
            }
        });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        upstream->connectToHost(m_upstreamHost, m_upstreamPort);
    }
}
