// What a process of the benchmarks has cost so far, read from /proc: its processor time and
// its threads' context switches (the wake-ups of a program that should be sleeping).
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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

}  // namespace quorvel::bench
