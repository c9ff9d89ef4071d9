/*
 * Decides from the kernel's ping_group_range text and a list of group ids whether ICMP datagram
 * sockets are refused, and words the remedy. PingGroupHintHere gathers both inputs from the
 * running process and hands them to PingGroupHint, which builds a text only after
 * PingGroupRangeAdmits has said no. A range that cannot be read or parsed ends in an empty hint.
 */
#include "cli/PingGroupHint.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/UserText.h"

namespace cli {

namespace {

// Takes only whole decimal numbers: the check of `end` turns down a tail, as in "12x".
bool ParseGid(const std::string& text, unsigned long long& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool PingGroupRangeAdmits(const std::string& range, const std::vector<gid_t>& groups) {
  std::istringstream in(range);
  std::string lowText, highText, rest;
  unsigned long long low = 0, high = 0;
  // Exactly two fields pass, so reading a third one into `rest` has to fail.
  if (!(in >> lowText >> highText) || (in >> rest) || !ParseGid(lowText, low) || !ParseGid(highText, high)) {
    return true;
  }
  // Both ends count as inside. A range of "1 0" holds no number, so every group fails it.
  for (gid_t group : groups) {
    if (low <= group && group <= high) return true;
  }
  return false;
}

std::string PingGroupHint(const std::string& program, const std::string& range,
                          const std::vector<gid_t>& groups) {
  if (PingGroupRangeAdmits(range, groups)) return {};
  std::string shown = range;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
  for (char& c : shown) {
    if (c == '\t') c = ' ';
  }
  return platform::Filled(platform::UserText("Options", "%1: the kernel admits none of your groups to ICMP datagram sockets"
                                                      " (net.ipv4.ping_group_range is \"%2\"); allow every group with:"
                                                      " sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\""),
                          {program, shown});
}

std::string PingGroupHintHere(const std::string& program) {
  std::ifstream file("/proc/sys/net/ipv4/ping_group_range");
  std::string range;
  if (!file || !std::getline(file, range)) return {};
  // getgroups may leave out the effective group, so it goes in first; a duplicate is harmless in a
  // list that is only searched.
  std::vector<gid_t> groups{getegid()};
  int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> more(static_cast<std::size_t>(count));
    count = getgroups(count, more.data());
    if (count > 0) groups.insert(groups.end(), more.begin(), more.begin() + count);
  }
  return PingGroupHint(program, range, groups);
}

}  // namespace cli
