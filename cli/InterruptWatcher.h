// Ctrl+C, SIGTERM and SIGHUP for the terminal program. The three are blocked
// in every thread and taken by one watcher thread with sigwaitinfo, so no
// probing thread is ever interrupted in a system call. The first of them is
// handed to a target (the terminal view, which turns it into a cancel: the
// run ends and its report is written, marked cancelled); the second ends the
// process at once, whatever the program is doing, after the last words (if
// any) have been said: with status 130 for SIGINT, by the signal itself for
// SIGTERM and SIGHUP. A signal the program was started with ignored (nohup's
// SIGHUP) stays ignored.
#pragma once

#include <functional>

namespace cli {

class TerminalView;

inline constexpr int kInterruptExitCode = 130;

// Blocks the signals above in the calling thread and starts the watcher.
// Call it before any other thread exists, so that all threads created later
// inherit the blocked signals. Once per process; later calls do nothing.
void StartInterruptWatcher();

// The view that receives the first signal, or none. Clearing it waits until a
// signal being handed over has been delivered.
void SetInterruptTarget(TerminalView* view);

// What the second signal does on the watcher's thread just before the process
// ends (empty: nothing). It must not wait for the program's other threads for
// long: the signal is meant to end the program at once.
void SetLastWords(std::function<void()> words);

// The first signal the watcher took (SIGINT, SIGTERM or SIGHUP), or 0.
int FirstSignalTaken();

// The exit status of a run cancelled by that signal: 128 + its number, as a
// shell reports a program the signal ended (130 when none was taken: a press
// of Ctrl+C on the live screen).
int CancelledExitStatus();

}  // namespace cli
