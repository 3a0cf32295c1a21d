/*
 * Helpers that create plain-text labels, a variant in the error colour, and a setter that hides a
 * label while its text is empty.
 */
#include "gui/common/PlainLabel.h"

#include <QLabel>

QLabel* plainLabel(QWidget* parent, const QString& objectName, bool wrap)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

QLabel* alertLabel(QWidget* parent, const QString& objectName)
{
    QLabel* label = plainLabel(parent, objectName);
    label->setStyleSheet(QStringLiteral("color: #b42318;"));
    return label;
}

void showText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}
