/*
 * Turns the interval tick, window focus, the network coming back and visibility changes into one
 * check in fire, which starts a reload only while not stopped, none is running, the window is
 * visible and the hold-off test allows.
 */
#include "service/RefreshTriggers.h"

#include <QPointer>

RefreshTriggers::RefreshTriggers(Reload reload, std::function<bool()> mayRefresh, int intervalMs, QObject* parent)
    : QObject(parent)
    , m_reload(std::move(reload))
    , m_mayRefresh(std::move(mayRefresh))
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &RefreshTriggers::fire);
    m_timer.start();
}

void RefreshTriggers::stop()
{
    m_stopped = true;
    m_timer.stop();
}

void RefreshTriggers::handleWindowActivated()
{
    fire();
}

void RefreshTriggers::handleOnline()
{
    fire();
}

void RefreshTriggers::handleVisibilityChanged(bool visible)
{
    m_visible = visible;
    fire();
}

void RefreshTriggers::fire()
{
    if (m_stopped || m_running || !m_visible || (m_mayRefresh && !m_mayRefresh())) {
        return;
    }
    m_running = true;
    // The finished callback may arrive after this object is gone; the guard skips the write then.
    QPointer<RefreshTriggers> self(this);
    m_reload([self]() {
        if (self) {
            self->m_running = false;
        }
    });
}
