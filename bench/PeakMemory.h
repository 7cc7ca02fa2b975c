#pragma once
// A benchmark driver's own peak resident memory (VmHWM in /proc/self/status), in kB.
// The rusage that the benchmark scripts get from wait4 would not do for a small
// driver: a child's peak starts at its parent's memory, because the image that exec
// replaces counts too.
#include <fstream>
#include <string>

inline long PeakResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
        if (field == "VmHWM:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
    }
    return 0;
}
