// Ctrl+C for the terminal program. SIGINT is blocked in every thread and
// taken by one watcher thread with sigwaitinfo, so no probing thread is ever
// interrupted in a system call. The first press is handed to a target (the
// terminal view, which turns it into a cancel); the second ends the process at
// once with status 130, whatever the program is doing, after the last words
// (if any) have been said.
#pragma once

#include <functional>

namespace cli {

class TerminalView;

inline constexpr int kInterruptExitCode = 130;

// Blocks SIGINT in the calling thread and starts the watcher. Call it before
// any other thread exists, so that all threads created later inherit the
// blocked signal. Once per process; later calls do nothing.
void StartInterruptWatcher();

// The view that receives the first press, or none. Clearing it waits until a
// press being handed over has been delivered.
void SetInterruptTarget(TerminalView* view);

// What the second press does on the watcher's thread just before the process
// ends (empty: nothing). It must not wait for the program's other threads for
// long: the press is meant to end the program at once.
void SetLastWords(std::function<void()> words);

}  // namespace cli
