#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace velmorix {

// With VELMORIX_STARTUP_TRACE=1 in the environment, each step of a start
// prints to stderr how long after the exec it came, so that a slow start can
// be taken apart step by step. Off, a step costs one test of a flag.
inline bool startupTraceOn() {
    static const bool on = [] {
        const char *value = std::getenv("VELMORIX_STARTUP_TRACE");
        return value && value[0] == '1';
    }();
    return on;
}

namespace startup_trace_detail {

// The process's start in the kernel's clock (clock ticks since boot), the
// moment the exec created it.
inline double execBootMs() {
    static const double at = [] {
        std::FILE *stat = std::fopen("/proc/self/stat", "r");
        if (!stat)
            return 0.0;
        char buffer[1024];
        const size_t read = std::fread(buffer, 1, sizeof buffer - 1, stat);
        std::fclose(stat);
        buffer[read] = '\0';
        // The command's name may hold spaces: the fields count from its ')'.
        const char *field = nullptr;
        for (size_t i = read; i > 0; --i) {
            if (buffer[i - 1] == ')') {
                field = buffer + i;
                break;
            }
        }
        if (!field)
            return 0.0;
        unsigned long long ticks = 0;
        int number = 2;
        for (const char *p = field; *p; ++p) {
            if (*p == ' ' && ++number == 22) {
                ticks = std::strtoull(p + 1, nullptr, 10);
                break;
            }
        }
        const long perSecond = sysconf(_SC_CLK_TCK);
        return perSecond > 0 ? static_cast<double>(ticks) * 1000.0 / static_cast<double>(perSecond)
                             : 0.0;
    }();
    return at;
}

} // namespace startup_trace_detail

inline void startupMark(const char *step, long long count = -1) {
    if (!startupTraceOn())
        return;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double ms = static_cast<double>(now.tv_sec) * 1000.0 + now.tv_nsec / 1e6;
    const double sinceExec = ms - startup_trace_detail::execBootMs();
    if (count >= 0)
        std::fprintf(stderr, "startup %8.1f ms %s %lld\n", sinceExec, step, count);
    else
        std::fprintf(stderr, "startup %8.1f ms %s\n", sinceExec, step);
}

} // namespace velmorix
