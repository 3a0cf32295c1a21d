#include "gui/browse/MainWindow.h"

#include <QEvent>
#include <QLabel>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    // The start-up title is the host's own and does not pass through the text lookup.
    setWindowTitle(QStringLiteral("物品位置管理"));
    resize(InitialWidth, InitialHeight);
    setMinimumSize(MinimumWidth, MinimumHeight);

    auto* placeholder = new QLabel(this);
    placeholder->setObjectName(QStringLiteral("startupPlaceholder"));
    placeholder->setTextFormat(Qt::PlainText);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
}

void MainWindow::markStarted()
{
    m_started = true;
    applyTexts();
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        applyTexts();
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::applyTexts()
{
    if (!m_started) {
        return;
    }
    setWindowTitle(tr("实验室物品位置与流转管理"));
    if (auto* placeholder = findChild<QLabel*>(QStringLiteral("startupPlaceholder"))) {
        placeholder->setText(tr("物品档案"));
    }
}
