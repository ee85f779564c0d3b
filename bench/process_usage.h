// What a process of the benchmarks has cost so far, read from /proc: its processor time and
// its threads' context switches (the wake-ups of a program that should be sleeping), and the
// memory it holds.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::bench {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Usage {
  double statSeconds = 0;  // utime + stime of the process, clock-tick resolution
  double runSeconds = 0;   // time on a CPU of all threads, nanosecond resolution
  long switches = 0;       // voluntary + involuntary context switches of all threads
};

inline Usage UsageOf(pid_t pid) {
  Usage usage;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string stat = ReadText(proc + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> words;
  for (std::string w; fields >> w;)
    words.push_back(w);
  // Fields 14 and 15 of the line, counted from the state (field 3) after the name.
  if (words.size() > 12) {
    double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    usage.statSeconds = (std::stod(words[11]) + std::stod(words[12])) / ticks;
  }
  if (DIR* tasks = opendir((proc + "/task").c_str())) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      const std::string task = proc + "/task/" + entry->d_name;
      usage.runSeconds += std::strtod(ReadText(task + "/schedstat").c_str(), nullptr) / 1e9;
      std::istringstream status(ReadText(task + "/status"));
      for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
          usage.switches += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
    closedir(tasks);
  }
  return usage;
}

// Bytes the process has read by read(2) and its kin so far, from every descriptor.
inline unsigned long long BytesRead(pid_t pid) {
  const std::string io = ReadText("/proc/" + std::to_string(pid) + "/io");
  const std::size_t at = io.find("rchar:");
  return at == std::string::npos ? 0 : std::strtoull(io.c_str() + at + 6, nullptr, 10);
}

// The cost of a process over what pass() does (a span of wall-clock time): processor time
// of all its threads as a share of one core, and their context switches per second.
struct Rate {
  double cpuPercent = 0;
  double wakeupsPerSecond = 0;
};

inline Rate RateOver(pid_t pid, const std::function<void()>& pass) {
  const Usage before = UsageOf(pid);
  const auto start = std::chrono::steady_clock::now();
  pass();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Usage after = UsageOf(pid);
  return {100.0 * (after.runSeconds - before.runSeconds) / wall,
          static_cast<double>(after.switches - before.switches) / wall};
}

// Resident memory and the private part of it (pages no other process shares: the heap, the
// stacks, written data), from smaps_rollup, in kB.
struct Memory {
  long residentKb = 0;
  long privateKb = 0;
};

inline Memory MemoryOf(pid_t pid) {
  Memory memory;
  std::istringstream rollup(ReadText("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(rollup, line);) {
    const long kb = std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    if (line.rfind("Rss:", 0) == 0) memory.residentKb = kb;
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
      memory.privateKb += kb;
  }
  return memory;
}

}  // namespace quorvel::bench
