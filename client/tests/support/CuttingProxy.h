#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

/**
 * A loopback TCP proxy in front of the service that can lose answers: in Cut mode it
 * forwards the request, lets the service finish it, then closes the connection without
 * passing a single byte back; in Hold mode it forwards the request and never answers.
 */
class CuttingProxy : public QObject
{
    Q_OBJECT

public:
    enum class Mode
    {
        Pass,
        Cut,
        Hold
    };

    CuttingProxy(QHostAddress upstreamHost, quint16 upstreamPort, QObject* parent = nullptr);

    bool listen();
    quint16 port() const
    {
        return m_server.serverPort();
    }
    void setMode(Mode mode)
    {
        m_mode = mode;
    }
    /** Answers the service produced that never reached the client. */
    int cutAnswers() const
    {
        return m_cut;
    }

private:
    void accept();

    QTcpServer m_server;
    QHostAddress m_upstreamHost;
    quint16 m_upstreamPort;
    Mode m_mode = Mode::Pass;
    int m_cut = 0;
};
