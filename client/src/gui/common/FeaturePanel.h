#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "core/common/ErrorCode.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

/**
 * The place of a feature panel that is built on first use and kept afterwards.
 *
 * Until the panel is built the place shows "正在加载…"; when building fails or does not finish
 * within the time limit (15,000 ms unless set otherwise) it shows "页面未能加载。" with "重试"
 * (builds anew) and "重新加载软件" (reloadRequested(); the window rebuilds itself).
 *
 * The factory builds the panel and reports it through the callback it is given, at once or
 * later: the widget, or null for a failure. The callback may be called once; ownership of the
 * widget passes to the holder in every case, and a widget that arrives after the build was
 * given up (time limit, destroyed holder) is deleted. A request while a build runs shares that
 * build; a failed build is forgotten, so the next request calls the factory again. The first
 * showing of the holder requests the build by itself.
 *
 * Inside a dialog frame the holder is made cancelable: while loading and after a failure it
 * then also offers "取消" (cancelRequested(); the owner closes the dialog).
 */
class FeaturePanel : public QWidget
{
    Q_OBJECT

public:
    enum class State
    {
        Idle,
        Loading,
        Ready,
        Failed
    };

    using Done = std::function<void(QWidget* widget)>;
    using Factory = std::function<void(const Done& done)>;

    /** FEATURE_LOAD_TIMEOUT: the build did not finish in time. */
    static ErrorCode timeoutError();
    /** FEATURE_LOAD_FAILED: the factory reported no widget. */
    static ErrorCode failedError();

    explicit FeaturePanel(Factory factory, QWidget* parent = nullptr);

    State state() const
    {
        return m_state;
    }
    /** The built panel; null until the build has succeeded. */
    QWidget* panel() const
    {
        return m_panel;
    }
    /** Why the last build failed; empty unless the state is Failed. */
    ErrorCode error() const
    {
        return m_error;
    }

    int timeoutMs() const;
    /** The time limit of builds started from now on, in milliseconds. */
    void setTimeoutMs(int ms);

    /** Starts a build unless one runs or the panel is built. */
    void load();

    bool isCancelable() const;
    void setCancelable(bool cancelable);

signals:
    void ready(QWidget* panel);
    void failed(const ErrorCode& error);
    /** "重新加载软件". */
    void reloadRequested();
    /** "取消" of a cancelable holder. */
    void cancelRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void finish(quint64 build, QWidget* widget);
    void fail(const ErrorCode& error);
    void applyTexts();

    Factory m_factory;
    State m_state = State::Idle;
    QPointer<QWidget> m_panel;
    ErrorCode m_error;
    quint64 m_build = 0;
    bool m_cancelable = false;

    QTimer* m_timer = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_loading = nullptr;
    QWidget* m_failure = nullptr;
    QLabel* m_failureText = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_reload = nullptr;
    QWidget* m_cancelRow = nullptr;
    QPushButton* m_cancel = nullptr;
};
