#pragma once

#include <QMainWindow>

/**
 * The one window of the program. It opens titled "物品位置管理" at 1100 × 760 and cannot be
 * made smaller than 960 × 640. Once the interface has started it carries the looked-up
 * "实验室物品位置与流转管理" and follows every change of the interface texts.
 */
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int InitialWidth = 1100;
    static constexpr int InitialHeight = 760;
    static constexpr int MinimumWidth = 960;
    static constexpr int MinimumHeight = 640;

    explicit MainWindow(QWidget* parent = nullptr);

    /** Marks the interface as started: from now on the title follows the text lookup. */
    void markStarted();
    bool isStarted() const
    {
        return m_started;
    }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();

    bool m_started = false;
};
