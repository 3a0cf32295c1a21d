/*
 * Holds the interface text overrides as one immutable shared state that apply replaces whole.
 * Callers that keep the pointer from state() therefore keep a consistent set of labels, version
 * and overrides. apply rebuilds the overrides from the string values of the labels, swaps the
 * pointer and emits changed. lookup and overrideFor read the current state.
 */
#include "core/common/InterfaceTexts.h"

#include <QJsonDocument>

InterfaceTexts::InterfaceTexts(QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<const TextsState>())
{ }

QString InterfaceTexts::overrideFor(const QString& text) const
{
    const auto it = m_state->overrides.constFind(text);
    if (it == m_state->overrides.constEnd()) {
        return QString();
    }
    // An empty override is still an override: keep it distinguishable from "none".
    return it->isNull() ? QStringLiteral("") : *it;
}

QString InterfaceTexts::lookup(const QString& text) const
{
    const auto it = m_state->overrides.constFind(text);
    // Without an override the text itself is returned. An empty override yields an empty text.
    return it == m_state->overrides.constEnd() ? text : *it;
}

std::shared_ptr<const TextsState> InterfaceTexts::state() const
{
    return m_state;
}

bool InterfaceTexts::apply(const QJsonObject& labels, qint64 version, QByteArray labelsJson)
{
    // Serialising when no bytes are given means the comparison below always has JSON to compare.
    if (labelsJson.isEmpty()) {
        labelsJson = QJsonDocument(labels).toJson(QJsonDocument::Compact);
    }
    // The same version with identical JSON is no change: the state is kept, nothing is emitted and
    // the result is false.
    if (version == m_state->version && labelsJson == m_state->labelsJson) {
        return false;
    }
    auto next = std::make_shared<TextsState>();
    next->labels = labels;
    next->version = version;
    next->labelsJson = std::move(labelsJson);
    for (auto it = labels.constBegin(); it != labels.constEnd(); ++it) {
        // Non-string label values stay in labels but never become overrides.
        if (it->isString()) {
            next->overrides.insert(it.key(), it->toString());
        }
    }
    // Readers that took the previous state keep it alive through the shared pointer until they
    // drop it.
    m_state = std::move(next);
    emit changed();
    return true;
}
