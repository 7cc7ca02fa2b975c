/*
 * Picks two key chords out of the typing, turning one into a signal and the other into a
 * character, and passes the rest to QTextEdit.
 */
#include "compose/MessageField.h"

#include <QKeyEvent>

TMessageField::TMessageField(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
}

void TMessageField::keyPressEvent(QKeyEvent* event)
{
    // The keypad's Enter comes with the keypad modifier as well.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The remaining modifiers must match exactly: Ctrl+Shift+Enter is no send request and goes to
    // the base class.
    if (enter && modifiers == Qt::ControlModifier) {
        emit sendRequested();
        return;
    }
    if (event->key() == Qt::Key_Tab && modifiers == Qt::ControlModifier) {
        insertPlainText(QStringLiteral("\t"));
        return;
    }
    QTextEdit::keyPressEvent(event);
}
