#pragma once

#include <QPointer>
#include <QTranslator>

class InterfaceTexts;

/**
 * Feeds every tr() through the interface-text overrides, whatever the context. When the
 * overrides change, the application receives a LanguageChange, so widgets re-apply their
 * texts. Install it after every other translator so that it is asked first.
 */
class OverrideTranslator : public QTranslator
{
    Q_OBJECT

public:
    explicit OverrideTranslator(InterfaceTexts& texts, QObject* parent = nullptr);

    QString translate(
        const char* context, const char* sourceText, const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override;

private:
    void announceChange();

    QPointer<InterfaceTexts> m_texts;
};
