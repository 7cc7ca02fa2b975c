#pragma once
// A label that reports a left click, as the windows' link and "edit" labels need.
#include <QLabel>

class TClickableLabel : public QLabel {
    Q_OBJECT
public:
    explicit TClickableLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
