/*
 * Takes SIGINT on one detached thread that counts the presses. The first is passed to the
 * registered view; the second runs the last words and exits. The setters and the watcher share
 * both registrations under one mutex.
 */
#include "cli/InterruptWatcher.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>

#include "cli/TerminalView.h"

namespace cli {
namespace {

std::mutex targetMutex;
TerminalView* target = nullptr;  // guarded by targetMutex
std::function<void()> lastWords;  // guarded by targetMutex

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

void* WatchInterrupts(void*) {
  const sigset_t set = InterruptSet();
  int presses = 0;
  for (;;) {
    siginfo_t info;
    if (sigwaitinfo(&set, &info) != SIGINT) continue;  // EINTR
    if (++presses >= 2) {
      // Copied so that the words run without the lock; otherwise a callback that calls a setter
      // would deadlock.
      std::function<void()> words;
      {
        std::lock_guard<std::mutex> lock(targetMutex);
        words = lastWords;
      }
      if (words) {
        try {
          words();
        } catch (...) {
          // Nothing more can be said; the program ends all the same.
        }
      }
      // Skips destructors and exit handlers, which might wait for running threads.
      _exit(kInterruptExitCode);
    }
    std::lock_guard<std::mutex> lock(targetMutex);
    if (target != nullptr) target->Interrupt();
  }
  return nullptr;
}

}  // namespace

void StartInterruptWatcher() {
  static std::once_flag started;
  std::call_once(started, [] {
    const sigset_t set = InterruptSet();
    // Must precede pthread_create: the watcher inherits the mask, and sigwaitinfo needs the signal
    // blocked.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, WatchInterrupts, nullptr) == 0)
      pthread_detach(thread);
    else
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // no watcher: Ctrl+C ends the program
  });
}

void SetInterruptTarget(TerminalView* view) {
  std::lock_guard<std::mutex> lock(targetMutex);
  target = view;
}

void SetLastWords(std::function<void()> words) {
  std::lock_guard<std::mutex> lock(targetMutex);
  lastWords = std::move(words);
}

}  // namespace cli
