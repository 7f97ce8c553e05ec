/*
 * Redraws one terminal line in place from a single shared stage record. ProgressBegin resets that
 * record and decides whether anything is drawn; later calls return at once while it is inactive.
 */
#include "base/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Redraws come at least this far apart.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

struct Stage {
  bool active = false;
  // Both texts are kept as pointers, so the caller's strings must outlive the stage.
  const char* what = "";
  const char* unit = "";
  long total = 0;
  Clock::time_point start, lastDraw;
} stage;

void PrintDuration(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600)
    std::fprintf(stderr, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  else
    std::fprintf(stderr, "%ld:%02ld", s / 60, s % 60);
}

}  // namespace

void ProgressBegin(const char* what, const char* unit, long total) {
  stage = Stage();
  stage.active = isatty(STDERR_FILENO) == 1 && total > 0;
  stage.what = what;
  stage.unit = unit;
  stage.total = total;
  stage.start = stage.lastDraw = Clock::now();
  if (stage.active) ProgressUpdate(0);
}

void ProgressUpdate(long done) {
  if (!stage.active) return;
  const Clock::time_point now = Clock::now();
  // Counts of 0 and the total bypass the interval, so the first and final states are drawn.
  if (done > 0 && done < stage.total && now - stage.lastDraw < kRedrawInterval) return;
  stage.lastDraw = now;
  const double elapsed = std::chrono::duration<double>(now - stage.start).count();
  std::fprintf(stderr, "\r%s: %ld of %ld %s, ", stage.what, done, stage.total, stage.unit);
  PrintDuration(elapsed);
  std::fprintf(stderr, " elapsed");
  if (done > 0) {
    std::fprintf(stderr, ", about ");
    // Assumes a steady pace: 30 of 120 units in 10 s leaves 10 * 90 / 30 = 30 s.
    PrintDuration(elapsed * static_cast<double>(stage.total - done) / static_cast<double>(done));
    std::fprintf(stderr, " left");
  }
  // Erases the tail of a longer previous line.
  std::fprintf(stderr, "\033[K");
  std::fflush(stderr);
}

void ProgressEnd() {
  if (!stage.active) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  stage.active = false;
}
