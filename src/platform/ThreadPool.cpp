#include "platform/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Each thread gets several bands, so a thread slowed by other programs hands its share to the others.
constexpr int kBandsPerThread = 4;

std::atomic<int> gOverride{0};

// Set while a thread runs a band: a nested ParallelRows then runs inline instead of waiting for threads
// that may all be waiting themselves.
thread_local bool tInsideBand = false;

// One ParallelRows call. Shared with the queue, since a queue entry may be taken after the call returned.
struct TJob {
  const std::function<void(int, int)>* Body = nullptr;  // not owned; valid until Finished == Bands
  int Rows = 0;
  int Bands = 0;
  std::atomic<int> NextBand{0};
  std::atomic<bool> Failed{false};
  std::mutex Lock;
  std::condition_variable AllDone;
  int Finished = 0;          // guarded by Lock
  int FailedBand = 0;        // guarded by Lock
  std::exception_ptr Error;  // guarded by Lock

  // Takes bands until none are left. Bands are taken in row order, so once a band has failed every band
  // before it has started; later bands are skipped.
  void Work()
  {
    const bool outer = tInsideBand;
    tInsideBand = true;
    for (int band = NextBand.fetch_add(1); band < Bands; band = NextBand.fetch_add(1)) {
      std::exception_ptr error;
      if (!Failed.load(std::memory_order_relaxed)) {
        // Band edges spread the remainder over the first bands: rows * band / Bands in 64 bits.
        const int first = int(std::int64_t(Rows) * band / Bands);
        const int end = int(std::int64_t(Rows) * (band + 1) / Bands);
        try {
          (*Body)(first, end);
        } catch (...) {
          error = std::current_exception();
          Failed.store(true, std::memory_order_relaxed);
        }
      }
      std::lock_guard lock(Lock);
      if (error && (!Error || band < FailedBand)) {
        Error = std::move(error);
        FailedBand = band;
      }
      if (++Finished == Bands)
        AllDone.notify_all();
    }
    tInsideBand = outer;
  }
};

class TPool {
public:
  ~TPool()
  {
    {
      std::lock_guard lock(FLock);
      FStopping = true;
    }
    FWake.notify_all();
    for (std::thread& thread : FThreads)
      thread.join();
  }

  // Offers the job to `helpers` threads of the pool, starting threads when fewer are running. When the
  // system refuses a new thread the job goes to those there are: the caller works on its bands too, so
  // the job ends all the same.
  void Post(const std::shared_ptr<TJob>& job, int helpers)
  {
    {
      std::lock_guard lock(FLock);
      try {
        while (int(FThreads.size()) < helpers)
          FThreads.emplace_back([this] { Run(); });
      } catch (const std::system_error&) {
        helpers = int(FThreads.size());
      }
      for (int i = 0; i < helpers; ++i)
        FQueue.push_back(job);
    }
    for (int i = 0; i < helpers; ++i)
      FWake.notify_one();
  }

private:
  void Run()
  {
    for (;;) {
      std::shared_ptr<TJob> job;
      {
        std::unique_lock lock(FLock);
        FWake.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        if (FQueue.empty())
          return;
        job = std::move(FQueue.front());
        FQueue.pop_front();
      }
      job->Work();
    }
  }

  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::shared_ptr<TJob>> FQueue;  // guarded by FLock
  std::vector<std::thread> FThreads;         // guarded by FLock
  bool FStopping = false;                    // guarded by FLock
};

TPool& Pool()
{
  static TPool pool;
  return pool;
}

int EnvironmentThreadCount()
{
  static const int count = [] {
    if (const int n = ParseThreadCount(std::getenv("DUOMIRA_THREADS")); n > 0)
      return n;
    return std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxThreadCount);
  }();
  return count;
}

}  // namespace

int ParseThreadCount(const char* value)
{
  if (value == nullptr)
    return 0;
  const char* end = value + std::strlen(value);
  int n = 0;
  const auto [last, status] = std::from_chars(value, end, n);
  if (status != std::errc() || last != end || n < 1 || n > kMaxThreadCount)
    return 0;
  return n;
}

int ThreadCount()
{
  if (const int n = gOverride.load(std::memory_order_relaxed); n > 0)
    return n;
  return EnvironmentThreadCount();
}

TThreadCountOverride::TThreadCountOverride(int count)
    : FPrevious(gOverride.exchange(std::clamp(count, 1, kMaxThreadCount)))
{
}

TThreadCountOverride::~TThreadCountOverride() { gOverride.store(FPrevious); }

void ParallelRows(int rows, std::size_t bytesPerRow, const std::function<void(int, int)>& body)
{
  if (rows <= 0)
    return;
  const int threads = ThreadCount();
  if (threads == 1 || rows == 1 || tInsideBand || std::size_t(rows) * bytesPerRow < kParallelMinBytes) {
    body(0, rows);
    return;
  }
  auto job = std::make_shared<TJob>();
  job->Body = &body;
  job->Rows = rows;
  job->Bands = std::min(rows, threads * kBandsPerThread);
  Pool().Post(job, std::min(threads, job->Bands) - 1);
  job->Work();
  std::exception_ptr error;
  {
    std::unique_lock lock(job->Lock);
    job->AllDone.wait(lock, [&] { return job->Finished == job->Bands; });
    // Taken out of the job, so the exception is freed on this thread, not by whichever thread lets go
    // of the job last.
    error = std::move(job->Error);
  }
  if (error)
    std::rethrow_exception(error);
}
