#include "cli/InterruptWatcher.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "cli/TerminalView.h"

namespace cli {
namespace {

std::mutex targetMutex;
TerminalView* target = nullptr;  // guarded by targetMutex
std::function<void()> lastWords;  // guarded by targetMutex
std::atomic<int> firstSignal{0};
sigset_t watched;  // set once, before the watcher starts

bool Ignored(int signo) {
  struct sigaction action {};
  return sigaction(signo, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// The signals that end a run, less those the program was started with
// ignored (Ctrl+C is taken always: a shell that starts a program in the
// background ignores it, but the key is its user's).
sigset_t WatchedSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  for (int signo : {SIGTERM, SIGHUP})
    if (!Ignored(signo)) sigaddset(&set, signo);
  return set;
}

// The second signal: the process ends as that signal would have ended it.
[[noreturn]] void EndBy(int signo) {
  if (signo == SIGINT) _exit(kInterruptExitCode);
  signal(signo, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signo);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signo);
  _exit(128 + signo);
}

void* WatchInterrupts(void*) {
  int taken = 0;
  for (;;) {
    siginfo_t info;
    const int signo = sigwaitinfo(&watched, &info);
    if (signo < 0) continue;  // EINTR
    if (++taken >= 2) {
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
      EndBy(signo);
    }
    firstSignal.store(signo, std::memory_order_release);
    std::lock_guard<std::mutex> lock(targetMutex);
    if (target != nullptr) target->Interrupt();
  }
  return nullptr;
}

}  // namespace

void StartInterruptWatcher() {
  static std::once_flag started;
  std::call_once(started, [] {
    watched = WatchedSet();
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, WatchInterrupts, nullptr) == 0)
      pthread_detach(thread);
    else
      pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);  // no watcher: the signals end the program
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

int FirstSignalTaken() { return firstSignal.load(std::memory_order_acquire); }

int CancelledExitStatus() {
  const int signo = FirstSignalTaken();
  return signo == 0 ? kInterruptExitCode : 128 + signo;
}

}  // namespace cli
