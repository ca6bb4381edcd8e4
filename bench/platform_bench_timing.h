#pragma once
// Timing shared by the benchmarks of threaded work: the fastest wall-clock iteration of each benchmark,
// kept by name, so ratios between benchmarks of one run can be printed at its end. Wall clock, since
// the pool's threads work while the calling thread waits; the fastest iteration, since on a shared
// machine it is far steadier than the mean.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "platform/ThreadPool.h"

namespace BenchTiming {

inline std::map<std::string, double>& Fastest()
{
  static std::map<std::string, double> fastest;
  return fastest;
}

// Times the scope (one iteration) and keeps the fastest under name.
class TWallLap {
public:
  explicit TWallLap(std::string name) : FName(std::move(name)), FStart(std::chrono::steady_clock::now()) {}
  ~TWallLap()
  {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    auto [it, added] = Fastest().try_emplace(FName, seconds);
    if (!added)
      it->second = std::min(it->second, seconds);
  }
  TWallLap(const TWallLap&) = delete;
  TWallLap& operator=(const TWallLap&) = delete;

private:
  std::string FName;
  std::chrono::steady_clock::time_point FStart;
};

// The thread count of the run (DUOMIRA_THREADS or the hardware threads), taken before any override.
inline int RunThreads()
{
  static const int threads = ThreadCount();
  return threads;
}

// Milliseconds of a recorded benchmark, or a negative value when it did not run.
inline double Milliseconds(const std::string& name)
{
  const auto it = Fastest().find(name);
  return it == Fastest().end() ? -1 : it->second * 1e3;
}

inline void PrintThreadCount()
{
  std::printf("\nThreads: %d (DUOMIRA_THREADS or the hardware threads); \"1 thread\" runs with the count set to 1.\n"
              "Times: the fastest iteration, wall clock.\n",
              RunThreads());
}

// Processor time beside the wall clock: on a busy machine the wall clock of an iteration says more about the
// other programs than about the code. The fastest iteration's time of the given clock (the whole process's,
// or the calling thread's) is kept by name.
inline std::map<std::string, double>& FastestCpu()
{
  static std::map<std::string, double> fastest;
  return fastest;
}

inline double CpuSeconds(clockid_t clock)
{
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Times the scope (one iteration) in wall-clock and processor time.
class TCpuLap {
public:
  TCpuLap(std::string name, clockid_t clock)
      : FName(std::move(name)), FWall(FName), FClock(clock), FStart(CpuSeconds(clock))
  {
  }
  ~TCpuLap()
  {
    const double seconds = CpuSeconds(FClock) - FStart;
    auto [it, added] = FastestCpu().try_emplace(FName, seconds);
    if (!added)
      it->second = std::min(it->second, seconds);
  }
  TCpuLap(const TCpuLap&) = delete;
  TCpuLap& operator=(const TCpuLap&) = delete;

private:
  std::string FName;
  TWallLap FWall;
  clockid_t FClock;
  double FStart;
};

// Processor milliseconds of a recorded benchmark, or a negative value when it did not run.
inline double CpuMilliseconds(const std::string& name)
{
  const auto it = FastestCpu().find(name);
  return it == FastestCpu().end() ? -1 : it->second * 1e3;
}

}  // namespace BenchTiming
