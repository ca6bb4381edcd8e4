#pragma once
// The platform's small thread pool: pixel work split into bands of rows or chunks of items, and two-task
// forks.
//
// One pool per process, started on the first parallel call and kept until exit. Its threads take bands of
// whichever calls are running, and every caller works on its own bands too, so calls from several threads
// at once all progress, and a caller never waits on bands that nobody will take.

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

// Work below this many bytes (rows * bytesPerRow) runs on the calling thread: handing it out would cost
// more than it saves.
inline constexpr std::size_t kParallelMinBytes = std::size_t(256) * 1024;

// The number of threads pixel work runs on: DUOMIRA_THREADS=N when it is set and valid (a whole number,
// 1 <= N <= kMaxThreadCount), else the machine's hardware threads, at least 1. The environment is read once.
int ThreadCount();

// The largest count DUOMIRA_THREADS may ask for.
inline constexpr int kMaxThreadCount = 256;

// The count that a DUOMIRA_THREADS value asks for, or 0 when the value is missing or not valid.
int ParseThreadCount(const char* value);

// Splits items [0, count) into contiguous chunks and runs body(first, end) for each chunk, on the pool's
// threads and the calling thread; returns when all chunks are done. Chunks depend only on count and
// ThreadCount(), never on timing. When chunks throw, the exception of the first of them (in item order)
// is rethrown on the calling thread, after every chunk that started has ended; chunks not yet started
// are skipped. Work under kParallelMinBytes (count * costPerItem), one thread, or a call from inside a
// chunk (nested calls run inline, so they cannot deadlock) runs as the single call body(0, count) on the
// calling thread. count <= 0 calls nothing. For bands of bytes, blocks of rows or any other items.
void ParallelFor(int count, std::size_t costPerItem, const std::function<void(int, int)>& body);

// ParallelFor over the rows of a picture: bands of rows [0, rows), bytesPerRow the bytes a row touches.
void ParallelRows(int rows, std::size_t bytesPerRow, const std::function<void(int, int)>& body);

// Runs a and b at once, a on the calling thread when no pool thread takes it first, and returns when both
// have ended. Both always run: when either throws, the exception of a (else of b) is rethrown after both
// ended. With one thread, or from inside a chunk or another ParallelInvoke, a runs and then b, inline.
void ParallelInvoke(const std::function<void()>& a, const std::function<void()>& b);

// Sets the count ThreadCount() returns, for every thread of the process, while it lives, so tests and
// benchmarks can compare one thread with several in one process. Scopes nest; the count returns to the
// previous one at the end of the scope.
class TThreadCountOverride {
public:
  explicit TThreadCountOverride(int count);
  TThreadCountOverride(const TThreadCountOverride&) = delete;
  TThreadCountOverride& operator=(const TThreadCountOverride&) = delete;
  ~TThreadCountOverride();

private:
  int FPrevious = 0;
};

// Counts the rows (or items) a parallel call has done, on whichever threads do them, and reports the count
// on the thread that made the counter only: whenever that thread adds rows of its own, every few
// milliseconds while a parallel call on that thread waits for the pool's threads to end their chunks,
// and at Finish. A report comes only when the percent done (done * 100 / total, rounded down) has risen
// since the last one, so counts rise and there are at most 100 reports. Pool threads only add to an
// atomic count; the work and its results do not depend on the reports. A report that throws ends the
// reports; its exception reaches the caller of the parallel call once every chunk has ended.
class TRowProgress {
public:
  using TReport = std::function<void(int done, int total)>;
  TRowProgress(int total, TReport report);
  TRowProgress(const TRowProgress&) = delete;
  TRowProgress& operator=(const TRowProgress&) = delete;
  ~TRowProgress();

  // rows more are done; reports when called on the counter's own thread and the percent has risen.
  void Add(int rows);
  // Reports the count done so far when the percent has risen; call on the counter's own thread.
  void Poll() { ReportIfRisen(FDone.load(std::memory_order_relaxed)); }
  // Reports the final count, unless already reported; call on the counter's own thread after the work.
  void Finish() { Poll(); }

private:
  void ReportIfRisen(int done);

  TRowProgress* FOuter = nullptr;  // the counter this thread made before this one, not owned

  int FTotal = 0;
  TReport FReport;
  std::thread::id FOwner;
  std::atomic<int> FDone{0};
  int FReportedPercent = 0;  // the owner's only
};

// Adds rows to progress when there is one.
inline void AddRowsDone(TRowProgress* progress, int rows)
{
  if (progress != nullptr)
    progress->Add(rows);
}
