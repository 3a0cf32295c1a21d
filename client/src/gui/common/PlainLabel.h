#pragma once

#include <QString>

class QLabel;
class QWidget;

/** A label that shows its text as plain text (never as markup), wrapped unless asked otherwise. */
QLabel* plainLabel(QWidget* parent, const QString& objectName, bool wrap = true);

/** A plain-text label for an error line, shown in the error colour. */
QLabel* alertLabel(QWidget* parent, const QString& objectName);

/** Sets the text and shows the label only while the text is not empty. */
void showText(QLabel* label, const QString& text);
