#pragma once
// The mail clients' Busy flag for the length of one operation: a flag that was set
// already (an operation running inside another) stays set after it.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : busy_(busy), wasBusy_(busy) { busy_ = true; }
    ~BusyScope() { busy_ = wasBusy_; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy_;
    bool wasBusy_;
};
