/*
 * Draws one of five motifs with QPainter and steps an eight-frame animation by timer. Each tick
 * advances frame_ and requests a repaint, and paintEvent passes a centred square to the drawing
 * method of the motif. Only the envelope and the globe change with the frame; the heart and the
 * arrows look the same whether or not the timer runs.
 */
#include "platform/AnimatedPicture.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

TAnimatedPicture::TAnimatedPicture(Motif motif, QWidget* parent) : QWidget(parent), motif_(motif)
{
    // Eight frames of 120 ms make a full cycle of 960 ms.
    timer_.setInterval(120);
    connect(&timer_, &QTimer::timeout, this, [this] {
        frame_ = (frame_ + 1) % kFrames;
        update();
    });
}

void TAnimatedPicture::Start()
{
    timer_.start();
}

void TAnimatedPicture::Stop()
{
    // The timer stops before the repaint, so Animating() is already false when the envelope is
    // drawn and it gets its resting colour and place.
    timer_.stop();
    frame_ = 0;
    update();
}

void TAnimatedPicture::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the picture is no click, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void TAnimatedPicture::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 4 pixels leave a margin of at least 2 on each side for the outline. A 28 by 24 widget
    // gets a square of 20 at (4, 2).
    const qreal side = std::min(width(), height()) - 4.0;
    const QRectF area((width() - side) / 2, (height() - side) / 2, side, side);
    switch (motif_) {
    case Motif::Envelope: DrawEnvelope(painter, area); break;
    case Motif::Globe: DrawGlobe(painter, area); break;
    case Motif::Heart: DrawHeart(painter, area); break;
    case Motif::ArrowUp: DrawArrow(painter, area, true); break;
    case Motif::ArrowDown: DrawArrow(painter, area, false); break;
    }
}

// A letter that bobs up and down and glows while mail is waiting.
void TAnimatedPicture::DrawEnvelope(QPainter& painter, const QRectF& area) const
{
    const qreal phase = 2 * std::numbers::pi * frame_ / kFrames;
    // The y axis points down, so frame 2, where the sine is 1, lowers the letter by 8% of the
    // height and frame 6 raises it as much.
    const qreal lift = Animating() ? std::sin(phase) * area.height() * 0.08 : 0;
    QRectF body(area.left(), area.top() + area.height() * 0.22 + lift, area.width(), area.height() * 0.56);
    painter.setPen(QPen(QColor(60, 60, 90), 1.5));
    painter.setBrush(Animating() ? QColor(255, 214, 90) : QColor(235, 235, 240));
    painter.drawRect(body);
    QPainterPath flap;
    flap.moveTo(body.topLeft());
    flap.lineTo(body.center().x(), body.top() + body.height() * 0.55);
    flap.lineTo(body.topRight());
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(flap);
}

// A globe whose meridian turns.
void TAnimatedPicture::DrawGlobe(QPainter& painter, const QRectF& area) const
{
    painter.setPen(QPen(QColor(20, 70, 140), 1.5));
    painter.setBrush(QColor(120, 180, 240));
    painter.drawEllipse(area);
    painter.setBrush(Qt::NoBrush);
    // At frame 0 the meridian lies on the outline, at frame 2 it has narrowed to a line, and at
    // frame 4 it is wide again. The absolute value keeps the width from going negative in between.
    const qreal turn = std::cos(2 * std::numbers::pi * frame_ / kFrames);
    const qreal half = area.width() / 2 * std::abs(turn);
    painter.drawEllipse(QRectF(area.center().x() - half, area.top(), 2 * half, area.height()));
    painter.drawLine(QPointF(area.left(), area.center().y()), QPointF(area.right(), area.center().y()));
}

void TAnimatedPicture::DrawHeart(QPainter& painter, const QRectF& area) const
{
    const qreal w = area.width();
    const qreal h = area.height();
    QPainterPath heart;
    heart.moveTo(area.left() + w / 2, area.top() + h * 0.9);
    // The left half runs from the bottom point up to the notch, and the next curve mirrors it back
    // down. Control points outside the area only pull the curve outwards; it does not reach them.
    heart.cubicTo(area.left() - w * 0.1, area.top() + h * 0.45, area.left() + w * 0.2, area.top(),
                  area.left() + w / 2, area.top() + h * 0.3);
    heart.cubicTo(area.left() + w * 0.8, area.top(), area.left() + w * 1.1, area.top() + h * 0.45,
                  area.left() + w / 2, area.top() + h * 0.9);
    painter.setPen(QPen(QColor(140, 20, 40), 1.5));
    painter.setBrush(QColor(220, 50, 70));
    painter.drawPath(heart);
}

// A paging arrow: a triangle on a short shaft, pointing up or down.
void TAnimatedPicture::DrawArrow(QPainter& painter, const QRectF& area, bool up) const
{
    const qreal w = area.width();
    const qreal h = area.height();
    // Both directions share one outline, and only these three heights swap. The head takes 55% of
    // the height from the tip, and the shaft runs on to the opposite edge.
    const qreal tip = up ? area.top() : area.bottom();
    const qreal base = up ? area.top() + h * 0.55 : area.bottom() - h * 0.55;
    const qreal end = up ? area.bottom() : area.top();
    QPainterPath arrow;
    arrow.moveTo(area.left() + w / 2, tip);
    arrow.lineTo(area.right(), base);
    arrow.lineTo(area.left() + w * 0.68, base);
    arrow.lineTo(area.left() + w * 0.68, end);
    arrow.lineTo(area.left() + w * 0.32, end);
    arrow.lineTo(area.left() + w * 0.32, base);
    arrow.lineTo(area.left(), base);
    arrow.closeSubpath();
    painter.setPen(QPen(QColor(20, 70, 140), 1.2));
    painter.setBrush(QColor(90, 150, 220));
    painter.drawPath(arrow);
}
