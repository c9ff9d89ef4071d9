// A c-ares channel and the thread that drives it: TXT questions out, their
// answers back as the records' texts. The thread belongs to an owner that
// says what to do between two waits and until when it may wait; it runs with
// the owner's mutex held except while it waits, and so do the answers'
// handlers.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct ares_channeldata;

namespace asinfo {

// The answer to one TXT question.
struct TxtReply {
  // A name server answered (with records, or that there are none, or with
  // something unreadable); false when none did in time.
  bool answered = false;
  std::vector<std::string> records;  // each record's strings joined, at most 32
};
using ReplyHandler = std::function<void(const TxtReply&)>;

class AresChannel {
 public:
  using Clock = std::chrono::steady_clock;

  // What the thread does between its waits, called with the owner's mutex held.
  class Owner {
   public:
    enum class Next {
      Stop,   // the thread ends
      Again,  // more work came in: take another turn before waiting
      Wait,   // wait for the channel, a wake-up or the nearest deadline
    };
    virtual Next Turn(std::unique_lock<std::mutex>& lock) = 0;
    virtual std::optional<Clock::time_point> NearestDeadline() const = 0;

   protected:
    ~Owner() = default;
  };

  // Each question is tried twice, waiting a third of `timeout` each time, and
  // never searched for in other domains. Raises std::invalid_argument for a
  // server that cannot be used, std::runtime_error (or std::system_error) when
  // c-ares cannot be set up.
  AresChannel(const std::string& server, std::chrono::milliseconds timeout);
  // After Join. Questions still open end here without their handlers.
  ~AresChannel();

  AresChannel(const AresChannel&) = delete;
  AresChannel& operator=(const AresChannel&) = delete;

  // Starts the thread, which takes `mutex` and serves `owner` until its turn
  // says Stop.
  void Run(Owner& owner, std::mutex& mutex);
  // Waits for the thread to end (the owner's next turn must say Stop).
  void Join();

  // Any thread: the thread takes a turn soon.
  void Wake();

  // On the thread: sends a question; `onReply` is called on the thread once
  // it is answered or given up, unless it is cancelled first.
  void Ask(const std::string& name, ReplyHandler onReply);
  // On the thread: drops every open question without calling its handler.
  void CancelAll();

 private:
  static void OnAnswer(void* arg, int status, int timeouts, unsigned char* buffer, int length);
  void Loop(Owner& owner, std::mutex& mutex);
  int PollTimeout(std::optional<Clock::time_point> deadline, Clock::time_point now);

  ares_channeldata* channel_ = nullptr;  // an ares_channel
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace asinfo
