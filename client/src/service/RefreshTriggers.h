#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

/**
 * Runs a reload every 30 s and whenever the window gains focus, the network comes back or the
 * window's visibility changes, but only while watching, no reload it started is still running,
 * the window is visible and `mayRefresh` answers yes (the window's hold-off test).
 */
class RefreshTriggers : public QObject
{
    Q_OBJECT

public:
    /** Starts a reload and calls the given function once it has ended, whatever its outcome. */
    using Reload = std::function<void(std::function<void()> finished)>;

    RefreshTriggers(
        Reload reload, std::function<bool()> mayRefresh, int intervalMs = 30'000, QObject* parent = nullptr);

    /** Stops watching for good. */
    void stop();
    bool isRunning() const
    {
        return m_running;
    }

    void handleWindowActivated();
    void handleOnline();
    void handleVisibilityChanged(bool visible);

private:
    void fire();

    Reload m_reload;
    std::function<bool()> m_mayRefresh;
    QTimer m_timer;
    bool m_stopped = false;
    bool m_running = false;
    bool m_visible = true;
};
