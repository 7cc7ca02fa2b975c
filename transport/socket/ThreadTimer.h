#pragma once
#include <QObject>
#include <QTimer>
#include <functional>
#include <string>

// A periodic timer on the GUI thread. Assigning Enabled, Interval or OnTimer restarts
// it; it runs while Interval is not 0, Enabled is true and OnTimer is set.
class TThreadTimer : public QObject {
public:
    using TOnTimer = std::function<void(TThreadTimer& Sender)>;

    explicit TThreadTimer(QObject* owner = nullptr);

    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned milliseconds);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    void SetOnTimer(TOnTimer handler);

    // Where an error raised by an OnTimer handler goes (the program's error box). Until
    // one is set, it is written to the Qt warning log.
    static void SetErrorHandler(std::function<void(const std::string&)> handler);

private:
    void Restart();
    void Tick();

    unsigned interval_ = 1000;
    bool enabled_ = true;
    TOnTimer onTimer_;
    QTimer timer_;
};
