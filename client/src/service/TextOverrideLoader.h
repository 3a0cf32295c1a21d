#pragma once

#include <QObject>

class InterfaceTexts;
class ServiceClient;

/**
 * Reads the interface-text override record (the single `app_texts` row) and hands it to
 * the text lookup, which re-renders only when it differs. Failures keep the texts as they are.
 */
class TextOverrideLoader : public QObject
{
    Q_OBJECT

public:
    TextOverrideLoader(ServiceClient* client, InterfaceTexts& texts, QObject* parent = nullptr);

    /** Starts one load; nothing waits for it. */
    void load();

signals:
    /** One load ended, whatever its outcome. */
    void finished();

private:
    ServiceClient* m_client;
    InterfaceTexts& m_texts;
};
