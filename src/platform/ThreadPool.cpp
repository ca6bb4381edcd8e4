#include "platform/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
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

// Set while a thread runs a chunk: a nested call then runs inline instead of waiting for threads that may
// all be waiting themselves.
thread_local bool tInsideBand = false;

// The newest live progress counter made on this thread (not owned): a parallel call polls it while it
// waits for the pool's threads.
thread_local TRowProgress* tProgress = nullptr;

// How often a waiting caller asks its progress counter to report.
constexpr std::chrono::milliseconds kProgressPoll{20};

// One parallel call: items [0, Count) in Bands contiguous chunks. Shared with the queue, since a queue
// entry may be taken after the call returned.
struct TJob {
  const std::function<void(int, int)>* Body = nullptr;  // not owned; valid until Finished == Bands
  int Count = 0;
  int Bands = 0;
  bool RunAll = false;  // every band runs, also after one failed (the two tasks of ParallelInvoke)
  std::atomic<int> NextBand{0};
  std::atomic<bool> Failed{false};
  std::mutex Lock;
  std::condition_variable AllDone;
  int Finished = 0;          // guarded by Lock
  int FailedBand = 0;        // guarded by Lock
  std::exception_ptr Error;  // guarded by Lock

  // Takes bands until none are left. Bands are taken in item order, so once a band has failed every band
  // before it has started; later bands are skipped unless RunAll.
  void Work()
  {
    const bool outer = tInsideBand;
    tInsideBand = true;
    for (int band = NextBand.fetch_add(1); band < Bands; band = NextBand.fetch_add(1)) {
      std::exception_ptr error;
      if (RunAll || !Failed.load(std::memory_order_relaxed)) {
        // Band edges spread the remainder over the first bands: Count * band / Bands in 64 bits.
        const int first = int(std::int64_t(Count) * band / Bands);
        const int end = int(std::int64_t(Count) * (band + 1) / Bands);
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

TThreadCountOverride::~TThreadCountOverride()
{
  gOverride.store(FPrevious);
}

namespace {

// Runs the bands of count items on `threads` threads at most, the caller's among them, and rethrows the
// first failure.
void RunJob(int count, int bands, int threads, const std::function<void(int, int)>& body, bool runAll)
{
  auto job = std::make_shared<TJob>();
  job->Body = &body;
  job->Count = count;
  job->Bands = bands;
  job->RunAll = runAll;
  Pool().Post(job, std::min(threads, bands) - 1);
  job->Work();
  std::exception_ptr error, reportError;
  {
    std::unique_lock lock(job->Lock);
    const auto allDone = [&] { return job->Finished == job->Bands; };
    TRowProgress* progress = tProgress;
    // The bands still run on other threads: the progress of the rows they finish is reported from here,
    // outside the lock, until all have ended.
    while (progress != nullptr && !job->AllDone.wait_for(lock, kProgressPoll, allDone)) {
      lock.unlock();
      try {
        progress->Poll();
      } catch (...) {
        reportError = std::current_exception();
        progress = nullptr;
      }
      lock.lock();
    }
    job->AllDone.wait(lock, allDone);
    // Taken out of the job, so the exception is freed on this thread, not by whichever thread lets go
    // of the job last.
    error = std::move(job->Error);
  }
  if (error)
    std::rethrow_exception(error);
  if (reportError)
    std::rethrow_exception(reportError);
}

}  // namespace

void ParallelFor(int count, std::size_t costPerItem, const std::function<void(int, int)>& body)
{
  if (count <= 0)
    return;
  const int threads = ThreadCount();
  if (threads == 1 || count == 1 || tInsideBand || std::size_t(count) * costPerItem < kParallelMinBytes) {
    body(0, count);
    return;
  }
  RunJob(count, std::min(count, threads * kBandsPerThread), threads, body, false);
}

void ParallelRows(int rows, std::size_t bytesPerRow, const std::function<void(int, int)>& body)
{
  ParallelFor(rows, bytesPerRow, body);
}

void ParallelInvoke(const std::function<void()>& a, const std::function<void()>& b)
{
  const int threads = ThreadCount();
  if (threads == 1 || tInsideBand) {
    std::exception_ptr error;
    try {
      a();
    } catch (...) {
      error = std::current_exception();
    }
    try {
      b();
    } catch (...) {
      if (!error)
        error = std::current_exception();
    }
    if (error)
      std::rethrow_exception(error);
    return;
  }
  const std::function<void(int, int)> body = [&](int first, int end) {
    for (int task = first; task < end; ++task)
      (task == 0 ? a : b)();
  };
  RunJob(2, 2, threads, body, true);
}

TRowProgress::TRowProgress(int total, TReport report)
    : FOuter(tProgress), FTotal(total), FReport(std::move(report)), FOwner(std::this_thread::get_id())
{
  tProgress = this;
}

TRowProgress::~TRowProgress()
{
  tProgress = FOuter;
}

void TRowProgress::Add(int rows)
{
  const int done = FDone.fetch_add(rows, std::memory_order_relaxed) + rows;
  if (std::this_thread::get_id() == FOwner)
    ReportIfRisen(done);
}

void TRowProgress::ReportIfRisen(int done)
{
  if (FTotal <= 0 || !FReport)
    return;
  const int percent = int(std::int64_t(std::min(done, FTotal)) * 100 / FTotal);
  if (percent <= FReportedPercent)
    return;
  FReportedPercent = percent;
  FReport(std::min(done, FTotal), FTotal);
}
