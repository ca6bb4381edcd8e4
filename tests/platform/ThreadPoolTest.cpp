// The thread pool: bands cover every row once, small work and one thread stay on the caller, errors come
// back to the caller, nested and concurrent calls finish; chunks of items follow the same rules, and the two
// tasks of a fork both run, at once where there are threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ThreadPool.h"

namespace {

// Checks splitting, nesting, failure and progress by letting callbacks record what ran and on
// which thread, then comparing the records once the parallel call has returned. A TBand is one
// such record: the half-open range [First, End) and the thread that ran it. Bands collects them
// where the shape of a split matters; other tests count rows in atomics, or use TMeeting to prove
// that two tasks overlap. A TThreadCountOverride fixes the thread count for its scope, so it has
// to exist before the call under test. The last test reads the environment instead and sets no
// override.
struct TBand {
  int First = 0;
  int End = 0;
  std::thread::id Thread;
};

// Runs ParallelRows (or ParallelFor) and returns the bands it called, in row order.
std::vector<TBand> Bands(int rows, std::size_t bytesPerRow, bool items = false)
{
  std::mutex lock;
  std::vector<TBand> bands;
  const auto body = [&](int first, int end) {
    // Bands may run at the same time on several threads, so the shared vector is appended to under
    // the lock.
    std::lock_guard guard(lock);
    bands.push_back({first, end, std::this_thread::get_id()});
  };
  if (items)
    ParallelFor(rows, bytesPerRow, body);
  else
    ParallelRows(rows, bytesPerRow, body);
  // The vector holds bands in the order they took the lock, which varies from run to run. Sorting
  // by first row makes results comparable; a call that ran no band gives an empty vector.
  std::sort(bands.begin(), bands.end(), [](const TBand& a, const TBand& b) { return a.First < b.First; });
  return bands;
}

// A row width with which any two rows are worth splitting (nothing of this size is allocated).
constexpr std::size_t kWideRow = kParallelMinBytes;

TEST(ThreadPool, BandsCoverEveryRowOnceInContiguousBands)
{
  const struct {
    int Threads;
    int Rows;
  } cases[] = {
      {2, 2}, {2, 7}, {2, 1000}, {3, 5}, {3, 4001}, {4, 16}, {4, 17}, {8, 3}, {16, 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Threads << " threads, " << c.Rows << " rows");
    TThreadCountOverride threads(c.Threads);
    // Atomics can't be copied or moved, so the vector gets its final size here, one zeroed counter
    // per row.
    std::vector<std::atomic<int>> seen(std::size_t(c.Rows));
    const std::vector<TBand> bands = Bands(c.Rows, kWideRow);
    // The rows run a second time: Bands above recorded the shape of the split, while this pass
    // counts visits to each row, which would expose a row handed out twice or left out.
    ParallelRows(c.Rows, kWideRow, [&](int first, int end) {
      for (int y = first; y < end; ++y)
        seen[std::size_t(y)].fetch_add(1);
    });
    for (int y = 0; y < c.Rows; ++y)
      ASSERT_EQ(seen[std::size_t(y)].load(), 1) << "row " << y;
    ASSERT_GT(bands.size(), 1u);
    // Each band must start where the one before it ended. If 7 rows were split as [0, 4) and [4,
    // 7), next would go 0, 4, 7; a gap or overlap shows up as a First that differs from next.
    int next = 0;
    for (const TBand& band : bands) {
      EXPECT_EQ(band.First, next);
      EXPECT_LT(band.First, band.End);
      next = band.End;
    }
    EXPECT_EQ(next, c.Rows);
  }
}

TEST(ThreadPool, BandsDependOnlyOnRowsAndCount)
{
  TThreadCountOverride threads(3);
  // 1001 rows don't divide by 3 (3 * 333 = 999), so the two rows left over must also go to the
  // same bands on every run. Thread ids are left out of the comparison because which thread takes
  // a band may vary.
  const std::vector<TBand> first = Bands(1001, kWideRow);
  for (int run = 0; run < 20; ++run) {
    const std::vector<TBand> again = Bands(1001, kWideRow);
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(again[i].First, first[i].First);
      EXPECT_EQ(again[i].End, first[i].End);
    }
  }
}

TEST(ThreadPool, SmallWorkAndOneThreadRunAsOneCallOnTheCaller)
{
  // Total bytes decide, not rows or width alone: 256 * 1023 = 261888 is 256 short of the 256 *
  // 1024 = 262144 that is split further down, and 100000 * 2 = 200000 is also below it. A single
  // row can't be divided, however wide.
  const struct {
    const char* Name;
    int Threads;
    int Rows;
    std::size_t BytesPerRow;
  } cases[] = {
      {"one thread, big work", 1, 4000, 18000},
      {"just under the threshold", 4, 256, 1023},
      {"one row of any width", 4, 1, 100 * 1024 * 1024},
      {"many narrow rows", 4, 100000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TThreadCountOverride threads(c.Threads);
    const std::vector<TBand> bands = Bands(c.Rows, c.BytesPerRow);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].First, 0);
    EXPECT_EQ(bands[0].End, c.Rows);
    EXPECT_EQ(bands[0].Thread, std::this_thread::get_id());
  }
  TThreadCountOverride threads(4);
  EXPECT_GT(Bands(256, 1024).size(), 1u) << "exactly the threshold is split";
  // With zero or a negative number of rows the body isn't called at all, not even with an empty
  // range.
  EXPECT_TRUE(Bands(0, kWideRow).empty());
  EXPECT_TRUE(Bands(-3, kWideRow).empty());
}

TEST(ThreadPool, FirstFailingBandInRowOrderIsRethrownAfterStartedBandsEnd)
{
  TThreadCountOverride threads(4);
  for (int run = 0; run < 50; ++run) {
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    try {
      ParallelRows(1600, kWideRow, [&](int first, int end) {
        running.fetch_add(1);
        started.fetch_add(1);
        // Rows 400 and up fail; later bands fail too, possibly first in time.
        if (end > 400) {
          // The count has to drop before the throw, or a failed band would look as if it were
          // still running. The text names row 400 for whichever band holds that row: one starting
          // at 350 gives max(350, 400) = 400, while one starting at 800 gives "band at 800".
          running.fetch_sub(1);
          throw std::runtime_error("band at " + std::to_string(std::max(first, 400)));
        }
        std::this_thread::yield();
        running.fetch_sub(1);
      });
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "band at 400");
      // The body refers to locals of this loop, so a band outliving the call would touch destroyed
      // variables.
      EXPECT_EQ(running.load(), 0) << "a band still runs after the call returned";
      EXPECT_GE(started.load(), 1);
    }
  }
}

TEST(ThreadPool, ExceptionOfTheOnlyCallPassesUnchanged)
{
  TThreadCountOverride threads(1);
  // out_of_range is not a runtime_error, so this fails if the exception is wrapped or replaced by
  // another type on its way out.
  EXPECT_THROW(ParallelRows(10, kWideRow, [](int, int) { throw std::out_of_range("x"); }), std::out_of_range);
}

TEST(ThreadPool, NestedCallsRunInlineOnTheBandsThread)
{
  TThreadCountOverride threads(2);
  // One counter for each pair of outer row y and inner row x, at y * 50 + x; y = 3, x = 7 is slot
  // 157.
  std::vector<std::atomic<int>> seen(400 * 50);
  ParallelRows(400, kWideRow, [&](int first, int end) {
    const std::thread::id outer = std::this_thread::get_id();
    for (int y = first; y < end; ++y) {
      int calls = 0;
      ParallelRows(50, kWideRow, [&](int innerFirst, int innerEnd) {
        // A plain int is enough because the inner body must stay on the outer band's thread. Fifty
        // wide rows would be split in a call that isn't nested, so a single call shows that
        // nesting prevented it.
        ++calls;
        EXPECT_EQ(std::this_thread::get_id(), outer);
        for (int x = innerFirst; x < innerEnd; ++x)
          seen[std::size_t(y * 50 + x)].fetch_add(1);
      });
      EXPECT_EQ(calls, 1);
    }
  });
  for (std::size_t i = 0; i < seen.size(); ++i)
    ASSERT_EQ(seen[i].load(), 1) << i;
}

TEST(ThreadPool, ConcurrentCallersEachGetTheirOwnRowsDone)
{
  TThreadCountOverride threads(3);
  constexpr int kCallers = 4;
  constexpr int kRows = 3000;
  std::vector<std::vector<int>> results(kCallers, std::vector<int>(kRows));
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      for (int round = 1; round <= 20; ++round)
        ParallelRows(kRows, kWideRow, [&](int first, int end) {
          // No atomics are needed: each caller has its own vector, and within a round a row
          // belongs to one band. This also relies on ParallelRows returning after its bands end,
          // since the next round adds to the same elements.
          for (int y = first; y < end; ++y)
            results[std::size_t(c)][std::size_t(y)] += y * (c + 1);
        });
    });
  for (std::thread& caller : callers)
    caller.join();
  for (int c = 0; c < kCallers; ++c)
    for (int y = 0; y < kRows; ++y)
      ASSERT_EQ(results[std::size_t(c)][std::size_t(y)], 20 * y * (c + 1)) << "caller " << c << " row " << y;
}

TEST(ThreadPool, ItemsAreChunkedAsRowsAreBandedByCountAndCost)
{
  const struct {
    int Threads;
    int Count;
    std::size_t CostPerItem;
  } cases[] = {
      {2, 2, kWideRow},                             // two items worth splitting
      {3, 4, kWideRow / 4},                         // exactly the threshold in all
      {3, 7, kWideRow / 8},                         // under it: one chunk
      {4, 1, 100 * kWideRow},                       // one item of any cost
      {4, 4001, 1024},        {1, 5000, kWideRow},  // one thread
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Threads << " threads, " << c.Count << " items of " << c.CostPerItem);
    TThreadCountOverride threads(c.Threads);
    const std::vector<TBand> rows = Bands(c.Count, c.CostPerItem);
    const std::vector<TBand> items = Bands(c.Count, c.CostPerItem, true);
    ASSERT_EQ(items.size(), rows.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].First, rows[i].First);
      EXPECT_EQ(items[i].End, rows[i].End);
    }
    EXPECT_EQ(items.front().First, 0);
    EXPECT_EQ(items.back().End, c.Count);
    // Splitting takes more than one thread, more than one item and a total cost that reaches the
    // threshold. Four items of a quarter of it just qualify; seven items of an eighth don't.
    EXPECT_EQ(items.size() > 1, c.Threads > 1 && c.Count > 1 && c.Count * c.CostPerItem >= kParallelMinBytes);
  }
}

// A task of a fork that runs only once the other one has started, or gives up after a long while (then
// the fork ran its tasks one after the other).
class TMeeting {
public:
  void Arrive()
  {
    // The count changes under the lock that the waiter's predicate reads it with, so an arrival
    // just before the wait begins isn't missed.
    std::lock_guard guard(FLock);
    ++FArrived;
    FChanged.notify_all();
  }
  bool WaitForBoth()
  {
    std::unique_lock guard(FLock);
    // The predicate is checked before sleeping, so the second to arrive goes straight through. It
    // asks for exactly two, so one meeting serves one pair of arrivals; on a timeout the result is
    // false and the test fails instead of hanging.
    return FChanged.wait_for(guard, std::chrono::seconds(20), [this] { return FArrived == 2; });
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FArrived = 0;
};

TEST(ThreadPool, InvokeRunsBothTasksAtOnce)
{
  TThreadCountOverride threads(2);
  for (int run = 0; run < 20; ++run) {
    TMeeting meeting;
    bool aMet = false, bMet = false;
    std::thread::id aThread, bThread;
    ParallelInvoke(
        [&] {
          aThread = std::this_thread::get_id();
          meeting.Arrive();
          aMet = meeting.WaitForBoth();
        },
        [&] {
          bThread = std::this_thread::get_id();
          meeting.Arrive();
          bMet = meeting.WaitForBoth();
        });
    // Both flags are needed. Run one after the other, the first task would time out with one
    // arrival, but the second would then bring the count to two and succeed.
    ASSERT_TRUE(aMet && bMet) << "the two tasks never ran at the same time";
    EXPECT_NE(aThread, bThread);
  }
}

TEST(ThreadPool, InvokeRunsInlineInOrderWithOneThreadOrNested)
{
  const auto inlineOrder = [] {
    // The vector has no lock because both tasks are expected on the calling thread. It is local to
    // the lambda, so checks running at once on different threads don't share it.
    std::vector<std::pair<char, std::thread::id>> calls;
    ParallelInvoke([&] { calls.emplace_back('a', std::this_thread::get_id()); },
                   [&] { calls.emplace_back('b', std::this_thread::get_id()); });
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, 'a');
    EXPECT_EQ(calls[1].first, 'b');
    EXPECT_EQ(calls[0].second, std::this_thread::get_id());
    EXPECT_EQ(calls[1].second, std::this_thread::get_id());
  };
  {
    SCOPED_TRACE("one thread");
    TThreadCountOverride threads(1);
    inlineOrder();
  }
  {
    SCOPED_TRACE("inside a chunk");
    TThreadCountOverride threads(3);
    ParallelFor(6, kWideRow, [&](int first, int end) {
      for (int i = first; i < end; ++i)
        inlineOrder();
    });
  }
  {
    SCOPED_TRACE("inside a fork");
    TThreadCountOverride threads(3);
    // The two outer tasks may run on different threads; the fork inside each must still run a,
    // then b, on that task's own thread.
    ParallelInvoke(inlineOrder, inlineOrder);
  }
}

TEST(ThreadPool, InvokeRunsBothTasksAndRethrowsTheFirstFailureInOrder)
{
  const struct {
    bool AThrows;
    bool BThrows;
    const char* Expected;  // the text of the exception rethrown, or nullptr
  } cases[] = {
      {false, false, nullptr},
      {true, false, "a"},
      {false, true, "b"},
      {true, true, "a"},
  };
  for (const int count : {1, 2, 4}) {
    TThreadCountOverride threads(count);
    for (const auto& c : cases)
      for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(testing::Message() << count << " threads, a throws " << c.AThrows << ", b throws " << c.BThrows);
        std::atomic<int> aEnded{0}, bEnded{0};
        const auto task = [](bool fails, const char* name, std::atomic<int>& ended) {
          // The flag is captured by reference so the test sees the store; the name and the failure
          // choice are copied, as the parameters are gone once this returns.
          return [=, &ended] {
            std::this_thread::yield();
            // Set before the throw, so the flag shows that a failing task ran too. With one thread
            // this proves that b still runs after a has thrown.
            ended.store(1);
            if (fails)
              throw std::runtime_error(name);
          };
        };
        std::string caught;
        try {
          ParallelInvoke(task(c.AThrows, "a", aEnded), task(c.BThrows, "b", bEnded));
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
        // No exception leaves caught empty, which matches a null Expected. When both throw, "a" is
        // required even if b failed earlier in time.
        EXPECT_EQ(caught, c.Expected ? c.Expected : "");
        EXPECT_EQ(aEnded.load(), 1);
        EXPECT_EQ(bEnded.load(), 1);
      }
  }
}

// The percent that a count of rows done stands for.
int Percent(int done, int total)
{
  // Widened before multiplying, since done * 100 would overflow an int from 21474837 rows on. The
  // division rounds down: 4 of 431 rows is 0 percent, 5 is 1. A total of zero isn't allowed.
  return int(std::int64_t(done) * 100 / total);
}

TEST(ThreadPool, RowProgressReportsRisingPercentsOnTheOwnerOnly)
{
  for (const int count : {1, 3})
    for (const int total : {1, 7, 100, 431, 5000}) {
      SCOPED_TRACE(testing::Message() << count << " threads, " << total << " rows");
      TThreadCountOverride threads(count);
      const std::thread::id owner = std::this_thread::get_id();
      std::vector<int> reports;
      bool elsewhere = false;
      TRowProgress progress(total, [&](int done, int all) {
        if (std::this_thread::get_id() != owner) {
          // A report on the wrong thread is only noted, leaving the unlocked vector to the owner.
          elsewhere = true;
          return;
        }
        EXPECT_EQ(all, total);
        reports.push_back(done);
      });
      ParallelRows(total, kWideRow, [&](int first, int end) {
        for (int y = first; y < end; ++y)
          progress.Add(1);
      });
      progress.Finish();
      EXPECT_FALSE(elsewhere) << "a report came on a pool thread";
      ASSERT_FALSE(reports.empty());
      EXPECT_GE(Percent(reports.front(), total), 1);
      for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_GT(Percent(reports[i], total), Percent(reports[i - 1], total)) << "report " << i;
      EXPECT_EQ(reports.back(), total);
      if (count == 1) {
        // With one thread each new percent is seen as it is reached: 7 rows give 7 reports (14,
        // 28, 42 and so on), 5000 rows give 100, one per 50 rows. With more threads a report may
        // jump several percents, so the number isn't fixed.
        EXPECT_EQ(reports.size(), std::size_t(std::min(total, 100))) << "one report per percent";
      }
    }
}

TEST(ThreadPool, RowProgressOfPoolThreadsIsReportedWhileTheCallerWaits)
{
  TThreadCountOverride threads(2);
  constexpr int kRows = 100;
  const std::thread::id owner = std::this_thread::get_id();
  std::mutex lock;
  std::condition_variable reported;
  std::vector<int> reports;
  TRowProgress progress(kRows, [&](int done, int) {
    EXPECT_EQ(std::this_thread::get_id(), owner);
    // The callback appends on the caller's thread while the pool's thread may be checking the
    // vector in its wait, so both take the lock.
    std::lock_guard guard(lock);
    reports.push_back(done);
    reported.notify_all();
  });
  // Two items that wait for each other to start, so they run on two threads; the pool's thread does all
  // the rows, the caller none and then waits: half the rows are done, then the rest once a report of
  // them has come from the waiting caller.
  TMeeting meeting;
  ParallelFor(2, kWideRow, [&](int first, int end) {
    for (int item = first; item < end; ++item) {
      meeting.Arrive();
      ASSERT_TRUE(meeting.WaitForBoth());
      // The caller leaves its item without adding rows, so it has nothing left but to wait inside
      // ParallelFor, and reports have to come from there.
      if (std::this_thread::get_id() == owner)
        continue;
      for (int y = 0; y < kRows / 2; ++y)
        progress.Add(1);
      {
        std::unique_lock guard(lock);
        // The wait gives up the lock while it sleeps, which lets the caller's callback append. A
        // report already made during the first half ends it at once.
        reported.wait_for(guard, std::chrono::seconds(20), [&] { return !reports.empty(); });
      }
      for (int y = kRows / 2; y < kRows; ++y)
        progress.Add(1);
    }
  });
  {
    // This scope must close before Finish, whose report runs the callback on this same thread;
    // std::mutex can't be locked twice by one thread.
    std::lock_guard guard(lock);
    ASSERT_FALSE(reports.empty()) << "no report while the pool's thread worked";
    // The second half starts after a report or a timeout, so a first report below 100 shows that
    // one came before the work was done.
    EXPECT_LT(reports.front(), kRows);
  }
  progress.Finish();
  EXPECT_EQ(reports.back(), kRows);
}

TEST(ThreadPool, RowProgressOfRowsDoneElsewhereIsReportedAtFinish)
{
  std::vector<int> reports;
  TRowProgress progress(40, [&](int done, int) { reports.push_back(done); });
  std::thread other([&] {
    for (int y = 0; y < 40; ++y)
      progress.Add(1);
  });
  other.join();
  // The rows were added on a thread that doesn't own the progress, and the owner has neither added
  // any nor waited in a parallel call, so nothing is reported yet.
  EXPECT_TRUE(reports.empty());
  progress.Finish();
  // The second Finish must add no report, as the last one already stood for all 40 rows.
  progress.Finish();
  EXPECT_EQ(reports, std::vector<int>{40});
}

TEST(ThreadPool, CountOverridesNestAndReturn)
{
  const int before = ThreadCount();
  {
    TThreadCountOverride a(3);
    // Each override hides the one around it and gives that value back at the end of its scope: 3,
    // then 1, then 3, then the count from before.
    EXPECT_EQ(ThreadCount(), 3);
    {
      TThreadCountOverride b(1);
      EXPECT_EQ(ThreadCount(), 1);
    }
    EXPECT_EQ(ThreadCount(), 3);
  }
  EXPECT_EQ(ThreadCount(), before);
}

TEST(ThreadPool, ParseThreadCount)
{
  // Accepted are plain digits from 1 to 256. Signs, spaces, trailing characters, fractions and
  // values too large for an int give 0, as does the null pointer that getenv returns for an unset
  // variable.
  const std::pair<const char*, int> cases[] = {
      {"1", 1},   {"2", 2},           {"16", 16}, {"256", 256}, {nullptr, 0}, {"", 0},   {"0", 0},  {"-2", 0},
      {"257", 0}, {"99999999999", 0}, {"abc", 0}, {"4x", 0},    {" 4", 0},    {"4 ", 0}, {"+4", 0}, {"2.5", 0},
  };
  for (const auto& [value, count] : cases)
    EXPECT_EQ(ParseThreadCount(value), count) << (value ? value : "(unset)");
}

// Runs in every build; ctest also runs it with DUOMIRA_THREADS set (see CMakeLists.txt).
TEST(ThreadPoolEnvironment, CountFollowsDuomiraThreads)
{
  const int asked = ParseThreadCount(std::getenv("DUOMIRA_THREADS"));
  // hardware_concurrency may return 0 when the number isn't known, so at least one thread is
  // assumed.
  const int hardware = std::max(1, int(std::thread::hardware_concurrency()));
  EXPECT_EQ(ThreadCount(), asked > 0 ? asked : hardware);
  if (ThreadCount() == 1)
    EXPECT_EQ(Bands(4000, kWideRow).size(), 1u);
  else
    EXPECT_GT(Bands(4000, kWideRow).size(), 1u);
}

}  // namespace
