#pragma once

#include <QWidget>

class OperationGate;
class QLabel;
class QPushButton;

/**
 * "有一笔操作等待核对": shown while the gate holds a request whose outcome is open, with the
 * button that sends the very same request again.
 */
class PendingNotice : public QWidget
{
    Q_OBJECT

public:
    explicit PendingNotice(OperationGate& gate, QWidget* parent = nullptr);

    /** Whether a retry may be started now (the window's other conditions). */
    void setRetryAllowed(bool allowed);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();
    void update();

    OperationGate& m_gate;
    QLabel* m_title = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_retry = nullptr;
    bool m_retryAllowed = true;
};
