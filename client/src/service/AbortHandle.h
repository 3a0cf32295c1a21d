#pragma once

#include <QObject>

/**
 * Lets a caller give up on calls it started. Aborting is final: calls started with an aborted
 * handle end at once with ServiceError::Kind::Aborted.
 */
class AbortHandle : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void abort()
    {
        if (!m_aborted) {
            m_aborted = true;
            emit aborted();
        }
    }
    bool isAborted() const
    {
        return m_aborted;
    }

signals:
    void aborted();

private:
    bool m_aborted = false;
};
