#pragma once

#include <QObject>
#include <QPointer>

/**
 * Wraps a callback so that it is dropped once `context` is destroyed; without a context the
 * callback is returned as it is. Lets asynchronous answers outlive whoever asked for them.
 */
template <typename Callback> Callback guarded(QObject* context, Callback done)
{
    if (!context) {
        return done;
    }
    QPointer<QObject> alive(context);
    return [alive, done = std::move(done)](const auto&... args) {
        if (alive && done) {
            done(args...);
        }
    };
}
