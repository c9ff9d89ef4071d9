// The live table of --watch for a run: the screen taken over when it is made
// (before the workers start, since the screen may set the locale), and a
// thread of its own that redraws the latest frame, follows the terminal's
// size and hands q and Ctrl+C on. The run's thread only hands frames over.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/watch/Screen.h"

namespace cli {

class WatchDisplay {
 public:
  enum class Key { Quit, Interrupt };
  // onKey: on the display's thread, for q and for Ctrl+C. Throws std::runtime_error when
  // the terminal cannot be taken over.
  WatchDisplay(int inFd, int outFd, std::function<void(Key)> onKey);
  ~WatchDisplay();

  WatchDisplay(const WatchDisplay&) = delete;
  WatchDisplay& operator=(const WatchDisplay&) = delete;

  // Any thread: the frame to draw next (the latest wins).
  void Show(watch::Frame frame);
  // Ends the thread and gives the terminal back; later calls do nothing.
  void Close();

  // The terminal's frame: how often the run's rounds are read and drawn.
  static constexpr std::chrono::milliseconds kFrameGap{50};

 private:
  void Loop();

  watch::Screen screen_;
  std::function<void(Key)> onKey_;
  std::mutex frameMutex_;
  watch::Frame frame_;        // guarded by frameMutex_
  bool frameNew_ = false;     // guarded by frameMutex_
  std::atomic<bool> stop_{false};
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace cli
