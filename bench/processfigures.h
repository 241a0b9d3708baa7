#ifndef PROCESSFIGURES_H
#define PROCESSFIGURES_H

// What the benchmarks read about their own process.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
inline long procStatusKb(const char *field)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    const std::size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
            kb = std::strtol(line + len + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

// User plus system CPU time of RUSAGE_SELF or RUSAGE_THREAD, in seconds.
inline double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

#endif // PROCESSFIGURES_H
