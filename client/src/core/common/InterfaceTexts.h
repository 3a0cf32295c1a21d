#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

/**
 * The interface-text overrides: a map from an exact default text to its replacement, with
 * the revision number of the record it came from. Replaced as a whole, never edited.
 */
struct TextsState
{
    QJsonObject labels;
    qint64 version = 1;
    /** The labels as JSON text, as the service sent them; differences here count as changes. */
    QByteArray labelsJson = QByteArrayLiteral("{}");
    QHash<QString, QString> overrides;
};

/**
 * The single lookup every visible text passes through. A text with an override entry
 * (even an empty one) becomes that entry; any other text stays as it is. Matching is on the
 * whole string: case, spaces and punctuation count.
 */
class InterfaceTexts : public QObject
{
    Q_OBJECT

public:
    explicit InterfaceTexts(QObject* parent = nullptr);

    QString lookup(const QString& text) const;
    /** The override for `text`, or a null QString when there is none. */
    QString overrideFor(const QString& text) const;

    std::shared_ptr<const TextsState> state() const;

    /**
     * Replaces the state when `version` or the labels text differ from the current one and
     * emits changed(); returns whether it did. Values that are not strings are no overrides.
     * An empty `labelsJson` means: serialise `labels` compactly.
     */
    bool apply(const QJsonObject& labels, qint64 version, QByteArray labelsJson = {});

signals:
    void changed();

private:
    std::shared_ptr<const TextsState> m_state;
};
