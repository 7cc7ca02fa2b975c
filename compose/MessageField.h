#pragma once
// The message field of the compose window: plain text with word wrap. Tab leaves the
// field like any other and Ctrl+Tab types a tab; Ctrl+Enter asks for the message to
// be sent.
#include <QTextEdit>

class TMessageField : public QTextEdit {
    Q_OBJECT
public:
    explicit TMessageField(QWidget* parent = nullptr);

signals:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
