/*
 * Keeps a run's lines, echoes them if asked, and gives the run's thread its turns for Ctrl+C
 * presses and timed frames. Interrupt only raises a counter and writes to the eventfd; the cancel
 * handler runs later, from Serve or ServeUntilWoken, on the thread that calls them.
 */
#include "cli/TerminalView.h"

#include "cli/TerminalText.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace cli {

TerminalView::TerminalView(Options options, std::FILE* out, bool echoLines)
    : options_(std::move(options)),
      output_(out),
      echoLines_(echoLines),
      escapeControls_(out != nullptr && isatty(fileno(out)) == 1) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TerminalView::~TerminalView() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

void TerminalView::HoldLines(bool hold) {
  if (hold == held_) return;
  held_ = hold;
  if (hold) {
    heldFrom_ = lines_.size();
    return;
  }
  const std::vector<std::string> waiting(lines_.begin() + static_cast<std::ptrdiff_t>(heldFrom_), lines_.end());
  // ShowLine appends each line again, so the held ones are cut off first to avoid duplicates.
  lines_.resize(heldFrom_);
  for (const std::string& line : waiting) ShowLine(line);
}

void TerminalView::ShowLine(const std::string& line) {
  // Kept before any check, so lines are still collected, unescaped, after the output has failed.
  lines_.push_back(line);
  if (!echoLines_ || held_ || output_.Failed()) return;
  if (!output_.Write((escapeControls_ ? TerminalText(line) : line) + "\n") && active_ && cancelHandler_)
    cancelHandler_();
}

void TerminalView::Wake() {
  const std::uint64_t one = 1;
  // Only fails when the counter would overflow, and then a wake is pending anyway.
  ssize_t written = write(wakeFd_, &one, sizeof one);
  (void)written;
}

void TerminalView::Interrupt() noexcept {
  // Counted before the wake, so the woken thread finds the press.
  presses_.fetch_add(1, std::memory_order_release);
  Wake();  // write(2) is async-signal-safe
}

void TerminalView::Drain() noexcept {
  std::uint64_t count = 0;
  ssize_t got = read(wakeFd_, &count, sizeof count);  // non-blocking: EAGAIN when empty
  (void)got;
}

bool TerminalView::PressWaiting() const {
  return presses_.load(std::memory_order_acquire) > pressesHandled_ && active_;
}

void TerminalView::DispatchPresses() {
  while (PressWaiting()) {
    // Counted before the handler runs, so a turn taken inside it does not deliver the same press
    // twice.
    ++pressesHandled_;
    if (cancelHandler_) cancelHandler_();
  }
}

void TerminalView::SetFrame(std::chrono::milliseconds period, std::function<void()> frame) {
  frame_ = std::move(frame);
  framePeriod_ = period;
  frameDue_ = std::chrono::steady_clock::now();
}

int TerminalView::FrameIn() {
  if (!frame_) return -1;
  auto now = std::chrono::steady_clock::now();
  if (now >= frameDue_) {
    frame_();
    now = std::chrono::steady_clock::now();
    // Missed frames are not made up. With a period of 100 ms and a frame due at 0, one ending at
    // 30 puts the next at 100, one ending at 250 puts it at 250.
    frameDue_ = std::max(frameDue_ + framePeriod_, now);
  }
  // Rounded up: 0.4 ms cut to 0 would make poll return at once, over and over, until the frame is
  // due.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(frameDue_ - now).count());
}

void TerminalView::Serve() {
  ++pumps_;
  Drain();
  DispatchPresses();
  FrameIn();
}

void TerminalView::ServeUntilWoken() {
  ++pumps_;
  const int frameIn = FrameIn();
  // A press may be waiting although an earlier turn has drained its wake, so the count is checked
  // before blocking.
  if (!PressWaiting()) {
    if (beforeWait_) beforeWait_();
    ++blockingWaits_;
    pollfd fd{wakeFd_, POLLIN, 0};
    while (poll(&fd, 1, frameIn) < 0 && errno == EINTR) {
    }
  }
  Drain();
  DispatchPresses();
  FrameIn();
}

}  // namespace cli
