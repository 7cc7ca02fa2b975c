// The socket client's core: construction and destruction, status reports, the wait
// loop and the time-out timer. Sockets and connecting live in SockConnect.cpp, the
// read and write passes in SockPasses.cpp, lines and sends in SockLines.cpp.
#include "transport/socket/SockClient.h"

#include "transport/socket/SocketErrors.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QtDebug>
#include <algorithm>

namespace {

constexpr auto kWaitGranularity = std::chrono::milliseconds(2);

int instanceCount = 0;
std::chrono::steady_clock::time_point lastEventProcessing;

} // namespace

// ---- free functions ----

std::string NthField(std::string_view text, char delimiter, int n)
{
    std::string field;
    int count = 0;
    for (char c : text) {
        if (c == delimiter) {
            if (++count >= n)
                break;
        } else if (count == n - 1) {
            field += c;
        }
    }
    return field;
}

// ---- construction ----

TSockClient::TSockClient(QObject* owner) : QObject(owner)
{
    timer_.SetEnabled(false);
    timer_.SetOnTimer([this](TThreadTimer&) { TimerFired(); });
    waitBound_.setSingleShot(true);
    waitBound_.setTimerType(Qt::PreciseTimer);
    ++instanceCount;
    try {
        OpenSocket(true);
    } catch (const ESockError&) {
        --instanceCount;
        throw ESockError("Initializaton of windows sockets failed");
    }
}

TSockClient::~TSockClient()
{
    // Set first: the owner may be half destroyed, so no OnStatus reaches it.
    destroying_ = true;
    try {
        Abort();
        Cancel();
        timer_.SetEnabled(false);
        CloseSocket();
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
    --instanceCount;
}

int TSockClient::InstanceCount()
{
    return instanceCount;
}

// ---- status and errors ----

void TSockClient::Report(std::string_view text)
{
    status_ = text;
    if (!destroying_ && OnStatus)
        OnStatus(*this, status_);
}

void TSockClient::CheckSocketError(int expected)
{
    ReportStatus(16, "Checking Error In Error Manager");
    if (lastError_ != expected)
        throw ESockError(SocketErrorText(lastError_));
}

std::string TSockClient::SocketErrorText(int code)
{
    ReportStatus(8, "Looking Up Error Message");
    return SocketErrorTableText(code);
}

// ---- the wait loop ----

void TSockClient::ProcessPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    lastEventProcessing = Clock::now();
}

// Sleeps until a notification, an event or the 2 ms bound arrives.
void TSockClient::BlockForEvents()
{
    waitBound_.start(kWaitGranularity);
    QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents |
                                                               QEventLoop::WaitForMoreEvents);
    waitBound_.stop();
}

bool TSockClient::EventsProcessedWithinGranularity()
{
    return Clock::now() - lastEventProcessing < kWaitGranularity;
}

// ---- timer ----

void TSockClient::TimerOn()
{
    ReportStatus(8, "Timer On");
    timedOut_ = false;
    timer_.SetInterval(static_cast<unsigned>(std::max(TimeOut, 0)));
    timer_.SetEnabled(true);
}

void TSockClient::TimerOff()
{
    ReportStatus(8, "Timer Off");
    timer_.SetEnabled(false);
}

void TSockClient::TimerFired()
{
    ReportStatus(8, "Timer Triggered");
    TimerOff();
    timedOut_ = true;
    Abort();
}

// ---- cancel and the connection a caller needs ----

void TSockClient::Abort()
{
}

void TSockClient::Cancel()
{
    ReportStatus(8, "Canceling");
    Canceled = true;
}

void TSockClient::RequireConnection()
{
    for (int attempts = 0; !Connected; ++attempts) {
        if (attempts > 0 || !OnConnectionRequired)
            throw platform::Exception("Not Connected");
        bool handled = false;
        OnConnectionRequired(handled);
        if (!handled)
            throw platform::Exception("Not Connected");
    }
}
