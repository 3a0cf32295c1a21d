/*
 * Routes every tr() lookup to the interface-text overrides and turns each override change into a
 * LanguageChange sent to the application, so texts are fetched again through translate(). Only the
 * source text is used, so one override applies in every context.
 */
#include "core/common/OverrideTranslator.h"

#include <QCoreApplication>
#include <QEvent>

#include "core/common/InterfaceTexts.h"

OverrideTranslator::OverrideTranslator(InterfaceTexts& texts, QObject* parent)
    : QTranslator(parent)
    , m_texts(&texts)
{
    connect(&texts, &InterfaceTexts::changed, this, &OverrideTranslator::announceChange);
}

QString OverrideTranslator::translate(
    const char* context, const char* sourceText, const char* disambiguation, int n) const
{
    Q_UNUSED(context);
    Q_UNUSED(disambiguation);
    Q_UNUSED(n);
    if (!m_texts || !sourceText) {
        return QString();
    }
    // A null result lets Qt fall back to the source text; an empty override stays empty.
    return m_texts->overrideFor(QString::fromUtf8(sourceText));
}

bool OverrideTranslator::isEmpty() const
{
    // Always reports content, because its answers come from the overrides at call time and not
    // from a loaded file.
    return false;
}

void OverrideTranslator::announceChange()
{
    if (auto* app = QCoreApplication::instance()) {
        // sendEvent delivers synchronously to the application object, the same receiver a
        // LanguageChange goes to when a translator is installed; without an application instance
        // nothing is announced.
        QEvent event(QEvent::LanguageChange);
        QCoreApplication::sendEvent(app, &event);
    }
}
