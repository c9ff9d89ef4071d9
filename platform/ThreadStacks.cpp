#include "platform/ThreadStacks.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

namespace {

std::size_t PageBytes() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

std::size_t RoundUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// The stack size a thread gets from the system, 8 MiB when it cannot be told.
std::size_t DefaultStackBytes() {
  std::size_t bytes = std::size_t{8} << 20;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    std::size_t size = 0;
    if (pthread_attr_getstacksize(&attr, &size) == 0 && size > 0) bytes = size;
    pthread_attr_destroy(&attr);
  }
  return bytes;
}

}  // namespace

ThreadStacks::ThreadStacks(std::size_t count, std::size_t stackBytes)
    : count_(count), stackBytes_(RoundUp(stackBytes, PageBytes())), slotBytes_(stackBytes_ + PageBytes()) {}

ThreadStacks::~ThreadStacks() {
  if (mapping_ != nullptr) ::munmap(mapping_, count_ * slotBytes_);
}

ThreadStacks& ThreadStacks::Shared() {
  // Never destroyed: a thread may give its stack back during the program's exit.
  static ThreadStacks* const shared = new ThreadStacks(256, DefaultStackBytes());
  return *shared;
}

std::optional<ThreadStacks::Stack> ThreadStacks::Take() {
  std::lock_guard lock(mutex_);
  if (mapping_ == nullptr) {
    // Only reserved: no page is used until a thread touches it.
    void* reserved = ::mmap(nullptr, count_ * slotBytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return std::nullopt;
    mapping_ = static_cast<char*>(reserved);
    prepared_ = 0;
    free_.clear();
  }
  if (free_.empty()) {
    if (prepared_ == count_) return std::nullopt;
    // Each slot's lowest page stays unusable: a stack that overflows faults
    // instead of writing into its neighbour.
    char* stack = mapping_ + prepared_ * slotBytes_ + PageBytes();
    if (::mprotect(stack, stackBytes_, PROT_READ | PROT_WRITE) != 0) return std::nullopt;
    free_.push_back(prepared_++);
  }
  const std::size_t slot = free_.back();
  free_.pop_back();
  ++inUse_;
  return Stack{mapping_ + slot * slotBytes_ + PageBytes(), stackBytes_};
}

void ThreadStacks::Give(const Stack& stack) {
  std::lock_guard lock(mutex_);
  const auto slot = static_cast<std::size_t>(static_cast<char*>(stack.base) - PageBytes() - mapping_) / slotBytes_;
  free_.push_back(slot);
  if (--inUse_ > 0) return;
  // The last one: every page of every stack back to the system at once.
  ::munmap(mapping_, count_ * slotBytes_);
  mapping_ = nullptr;
  prepared_ = 0;
  free_.clear();
}

std::size_t ThreadStacks::InUse() const {
  std::lock_guard lock(mutex_);
  return inUse_;
}

bool ThreadStacks::Mapped() const {
  std::lock_guard lock(mutex_);
  return mapping_ != nullptr;
}

}  // namespace platform
