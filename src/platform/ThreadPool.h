#pragma once
// The platform's small thread pool: pixel work split into bands of rows.
//
// One pool per process, started on the first parallel call and kept until exit. Its threads take bands of
// whichever calls are running, and every caller works on its own bands too, so calls from several threads
// at once all progress, and a caller never waits on bands that nobody will take.

#include <cstddef>
#include <functional>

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

// Splits rows [0, rows) into contiguous bands and runs body(firstRow, endRow) for each band, on the pool's
// threads and the calling thread; returns when all bands are done. Bands depend only on rows and
// ThreadCount(), never on timing. When bands throw, the exception of the first of them (in row order) is
// rethrown on the calling thread, after every band that started has ended; bands not yet started are
// skipped. Work under kParallelMinBytes, one thread, or a call from inside a band (nested calls run inline,
// so they cannot deadlock) runs as the single call body(0, rows) on the calling thread. rows <= 0 calls
// nothing.
void ParallelRows(int rows, std::size_t bytesPerRow, const std::function<void(int, int)>& body);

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
