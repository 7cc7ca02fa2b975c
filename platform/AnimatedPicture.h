#pragma once
// A small animated picture drawn in code: the owner starts and stops it and sets its
// hint (tooltip) and cursor; a click is reported through clicked().
#include <QTimer>
#include <QWidget>

class TAnimatedPicture : public QWidget {
    Q_OBJECT
public:
    enum class Motif { Envelope, Globe, Heart, ArrowUp, ArrowDown };

    explicit TAnimatedPicture(Motif motif, QWidget* parent = nullptr);

    void Start();
    void Stop();
    bool Animating() const { return timer_.isActive(); }
    int Frame() const { return frame_; }

    QSize sizeHint() const override { return {48, 48}; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void DrawEnvelope(class QPainter& painter, const QRectF& area) const;
    void DrawGlobe(QPainter& painter, const QRectF& area) const;
    void DrawHeart(QPainter& painter, const QRectF& area) const;
    void DrawArrow(QPainter& painter, const QRectF& area, bool up) const;

    static constexpr int kFrames = 8;
    Motif motif_;
    int frame_ = 0;
    QTimer timer_;
};
