// Stacks for the thread objects, cut from one reserved mapping. The system
// frees a thread's own stack as the thread ends, clearing its pages, and each
// such clearing makes every processor that runs the process flush its
// address cache: 255 hop workers ending together did that twice each, which
// made a window's close wait for them. A thread on one of these stacks leaves
// it here; once the last stack in use is given back, the whole mapping goes
// back to the system in one call.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

class ThreadStacks {
 public:
  struct Stack {
    void* base = nullptr;  // lowest usable address
    std::size_t size = 0;
  };

  // Stacks of `stackBytes` each (a guard page below every one), at most
  // `count` in use at once.
  ThreadStacks(std::size_t count, std::size_t stackBytes);
  ~ThreadStacks();
  ThreadStacks(const ThreadStacks&) = delete;
  ThreadStacks& operator=(const ThreadStacks&) = delete;

  // The one the thread objects share: 256 stacks of the system's default size
  // (8 MiB as a rule).
  static ThreadStacks& Shared();

  // A free stack, or none when all are in use or the room cannot be had (the
  // thread then gets the system's own stack).
  std::optional<Stack> Take();
  // Gives back a stack that Take handed out, once its thread has ended.
  void Give(const Stack& stack);

  std::size_t StackBytes() const { return stackBytes_; }
  std::size_t InUse() const;
  // Whether the mapping is held now (it is let go when no stack is in use).
  bool Mapped() const;

 private:
  const std::size_t count_, stackBytes_, slotBytes_;
  mutable std::mutex mutex_;
  char* mapping_ = nullptr;  // guarded by mutex_
  std::size_t inUse_ = 0;    // guarded by mutex_
  std::size_t prepared_ = 0;  // guarded by mutex_: slots made usable since the mapping was made
  std::vector<std::size_t> free_;  // guarded by mutex_: usable slots not in use
};

}  // namespace platform
