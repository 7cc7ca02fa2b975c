/*
 * Runs a QTimer from three settings: interval, enabled flag and handler. A setter that changes one
 * ends in Restart, which alone decides whether the timer runs, and timeouts reach the handler
 * through Tick. The error handler is one for the whole program, shared by all timers.
 */
#include "transport/socket/ThreadTimer.h"

#include "platform/Exception.h"

#include <QtDebug>
#include <limits>

namespace {

std::function<void(const std::string&)>& TimerErrorHandler()
{
    static std::function<void(const std::string&)> handler;
    return handler;
}

} // namespace
TThreadTimer::TThreadTimer(QObject* owner) : QObject(owner)
{
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void TThreadTimer::SetInterval(unsigned milliseconds)
{
    // Assigning the same value must not restart the timer, or the period under way would begin
    // again from zero.
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    Restart();
}

void TThreadTimer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    Restart();
}

void TThreadTimer::SetOnTimer(TOnTimer handler)
{
    onTimer_ = std::move(handler);
    Restart();
}

void TThreadTimer::SetErrorHandler(std::function<void(const std::string&)> handler)
{
    TimerErrorHandler() = std::move(handler);
}

void TThreadTimer::Restart()
{
    timer_.stop();
    if (interval_ == 0 || !enabled_ || !onTimer_)
        return;
    // QTimer takes a signed int, so a larger unsigned value would turn negative in the cast below.
    if (interval_ > static_cast<unsigned>(std::numeric_limits<int>::max()))
        throw platform::Exception("No Timer");
    timer_.start(static_cast<int>(interval_));
    if (!timer_.isActive())
        throw platform::Exception("No Timer");
}

// A handler's error goes to the program's error box, never into Qt's signal machinery.
void TThreadTimer::Tick()
{
    try {
        if (onTimer_)
            onTimer_(*this);
    } catch (const std::exception& error) {
        if (TimerErrorHandler())
            TimerErrorHandler()(error.what());
        else
            qWarning("%s", error.what());
    }
}
