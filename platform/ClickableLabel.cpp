/*
 * Turns a left-button release into clicked() only if the pointer is still over the label, so
 * dragging off it first cancels the click.
 */
#include "platform/ClickableLabel.h"

#include <QMouseEvent>

TClickableLabel::TClickableLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setCursor(Qt::PointingHandCursor);
}

void TClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}
