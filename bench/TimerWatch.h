#pragma once
// A 10 ms timer on a benchmark driver's event loop, and the gaps between its ticks: how
// long a window's user interface would have stood still. It runs from construction.
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

class TimerWatch {
public:
    static constexpr int kTickMs = 10;

    TimerWatch()
    {
        ticker_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker_, &QTimer::timeout, &ticker_, [this] { Tick(); });
        clock_.start();
        ticker_.start(kTickMs);
    }
    // Notes a moment (the store's flush to disk) to tell its gap from the others.
    void Mark() { mark_ = clock_.nsecsElapsed(); }
    double ElapsedMs() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e6; }
    // Counts the gap up to now: call it when the work is done, before the figures.
    void Finish() { Tick(); }

    // The longest gap, and the longest one that does not span the marked moment.
    double LongestMs() const { return static_cast<double>(longest_) / 1e6; }
    double LongestUnmarkedMs() const { return static_cast<double>(longestUnmarked_) / 1e6; }

private:
    void Tick()
    {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 gap = now - last_;
        longest_ = std::max(longest_, gap);
        if (mark_ < last_ || mark_ > now)
            longestUnmarked_ = std::max(longestUnmarked_, gap);
        last_ = now;
    }

    QElapsedTimer clock_;
    QTimer ticker_;
    qint64 last_ = 0;
    qint64 mark_ = -1;
    qint64 longest_ = 0;
    qint64 longestUnmarked_ = 0;
};
