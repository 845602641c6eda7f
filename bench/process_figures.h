// What /proc says of a benchmark's program: whether it sleeps, the CPU
// time its threads have used, how many threads it runs.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

// The process is asleep (in its wait) rather than running or runnable.
inline bool Sleeping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Time the process has spent on a CPU, from the scheduler's account, over
// every one of its threads (a door on a port with modem lines runs a
// carrier-watch thread beside the main one).
inline int64_t CpuNanos(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    int64_t total = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
        int64_t onCpu = 0;
        if (in >> onCpu) total += onCpu;
    }
    closedir(dir);
    return total;
}

// How many threads the process runs now.
inline int ThreadCount(pid_t pid) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (dir == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}
