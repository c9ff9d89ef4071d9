/*
 * Draws frames on a thread of its own. Show() leaves a frame in a single slot, replacing one still
 * waiting, and Loop() empties the slot once per pass, then waits for keys, a resize or the frame
 * gap. Close() stops and joins that thread before it closes the screen, so the two never use
 * curses at once.
 */
#include "cli/WatchDisplay.h"

#include <pthread.h>
#include <signal.h>

namespace cli {

namespace {

// A new size is taken on the display's thread only: every other thread of the
// program keeps SIGWINCH blocked, so that no probe's wait is cut short by it.
sigset_t ResizeSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGWINCH);
  return set;
}

}  // namespace

WatchDisplay::WatchDisplay(int inFd, int outFd, std::function<void(Key)> onKey)
    : screen_(inFd, outFd), onKey_(std::move(onKey)) {
  const sigset_t set = ResizeSet();
  // Blocked before the thread starts: threads made later by this one inherit the mask, and Loop()
  // lifts it for itself alone.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this] { Loop(); });
}

WatchDisplay::~WatchDisplay() { Close(); }

void WatchDisplay::Show(watch::Frame frame) {
  std::lock_guard lock(frameMutex_);
  frame_ = std::move(frame);
  frameNew_ = true;
}

// Must not run inside onKey, where the thread would join itself.
void WatchDisplay::Close() {
  if (closed_) return;
  closed_ = true;
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  screen_.Close();
  const sigset_t set = ResizeSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void WatchDisplay::Loop() {
  const sigset_t set = ResizeSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // Kept between passes, so a resize can redraw without a new frame.
  watch::Frame shown;
  bool resized = false;
  while (!stop_.load(std::memory_order_acquire)) {
    bool draw = resized;
    {
      std::lock_guard lock(frameMutex_);
      if (frameNew_) {
        shown = std::move(frame_);
        frameNew_ = false;
        draw = true;
      }
    }
    if (draw) screen_.Draw(shown);
    resized = false;
    switch (screen_.Wait(kFrameGap)) {
      case watch::Event::Quit: onKey_(Key::Quit); break;
      case watch::Event::Interrupt: onKey_(Key::Interrupt); break;
      case watch::Event::Resize: resized = true; break;
      case watch::Event::Timeout: break;
    }
  }
}

}  // namespace cli
