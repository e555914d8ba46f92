// Whether a process has ended, read from /proc, for tests that kill processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace gd::test {

// Dead means gone from the process table or a zombie waiting for its parent (init here).
inline bool dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field;
  std::string name;
  std::string state;
  if (!(stat >> pid_field >> name >> state)) return true;
  return state == "Z" || state == "X";
}

// Waits up to five seconds for the process to end.
inline bool becomes_dead(pid_t pid) {
  for (int i = 0; i < 500 && !dead(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return dead(pid);
}

}  // namespace gd::test
