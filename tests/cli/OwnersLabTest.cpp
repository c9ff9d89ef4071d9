// The built halvoro-trace with -A in the lab: the lab's name service answers
// for its IP-to-AS zone, one router's look-up gets no answer and one router's
// answer is malformed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/ChildProcess.h"
#include "tests/lab/LabFacts.h"

#ifndef HALVORO_TRACE_BIN
#error "HALVORO_TRACE_BIN must name the built program"
#endif

namespace {

// The sizes are compared first because they are unsigned: for a text shorter than the ending, the
// subtraction would wrap around to a huge position.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What the hop line of `hop` ends with: its address (and name), then who runs it.
std::string ExpectedTail(const lab::Facts& lab, int hop, bool names) {
  // The order of the checks matters. A silent hop has no address to print, and the destination
  // must be handled before routerAs is indexed, since it lies one past the last router. The
  // leading " ms " pins the address to the place right after the times.
  if (lab.IsSilent(hop)) return " ms 请求超时";
  std::string tail = " ms " + lab.AnswererAt(hop);
  if (names) tail += " (" + lab.AnswererNameAt(hop) + ")";
  // The destination may belong to several systems; the line shows only the first.
  if (hop > lab.routers) return tail + " [AS" + std::to_string(lab.destAs.front()) + " " + lab.destAsName + "]";
  // No answer and an unusable answer look the same to the user.
  if (hop == lab.asTimeoutRouter || hop == lab.asMalformedRouter) return tail + " [AS?]";
  const auto k = static_cast<std::size_t>(hop - 1);
  return tail + " [AS" + std::to_string(lab.routerAs[k]) + " " + lab.routerAsName[k] + "]";
}

// Returns the program's exit status. The limit lies two hops beyond the destination, so a good run
// ends by arriving and not by running out of hops. An empty host stands for the lab's destination
// name.
int Trace(std::vector<std::string> options, std::string* out, std::string* err, const std::string& host = "") {
  const lab::Facts& lab = lab::Get();
  std::vector<std::string> argv = {HALVORO_TRACE_BIN, "-m", std::to_string(lab.routers + 3), "-q", "2",
                                   "-w",              "500", "-z", "0"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(host.empty() ? lab.destName : host);
  return clitest::RunToEnd(argv, out, err);
}

TEST(LabOwners, HopLinesEndWithWhoRunsEachHop) {
  const lab::Facts& lab = lab::Get();
  // Hops count from 1, so 0 can match none of them. Without these two routers the [AS?] endings
  // would go unchecked while the test still passed.
  ASSERT_NE(lab.asTimeoutRouter, 0);
  ASSERT_NE(lab.asMalformedRouter, 0);
  std::string out, err;
  ASSERT_EQ(Trace({"-r", "-A", "--as-zone", lab.asZone}, &out, &err), 0) << err;
  const std::vector<std::string> lines = clitest::Lines(out);
  const int destinationHop = lab.routers + 1;
  // Two heading lines, one line per hop and the closing line; hop 1 is therefore lines[2], and hop
  // n is lines[1 + n].
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 + destinationHop + 1)) << out;
  for (int hop = 1; hop <= destinationHop; ++hop)
    EXPECT_TRUE(EndsWith(lines[1 + static_cast<std::size_t>(hop)], ExpectedTail(lab, hop, true)))
        << lines[1 + static_cast<std::size_t>(hop)] << "\nexpected the end: " << ExpectedTail(lab, hop, true);
  EXPECT_EQ(lines.back(), "追踪已完成。");
  // Nothing of the malformed answer's escapes reaches the terminal.
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

// The same over IPv6: the questions under origin6, in nibble form.
TEST(LabOwners, Ipv6HopsToo) {
  const lab::Facts& lab = lab::Get();
  std::string out, err;
  // --as-zone turns the look-up on without -A. Names are not asked for, so the owner follows the
  // address directly.
  ASSERT_EQ(Trace({"--as-zone", lab.asZone}, &out, &err, lab.dest6), 0) << err;
  const std::vector<std::string> lines = clitest::Lines(out);
  const int destinationHop = lab.routers + 1;
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 + destinationHop + 1)) << out;
  for (int hop = 1; hop <= destinationHop; ++hop) {
    std::string tail = " ms 请求超时";
    if (!lab.IsSilent(hop)) {
      const std::string address = hop > lab.routers ? lab.dest6 : lab.routerAddress6[static_cast<std::size_t>(hop - 1)];
      // The tail of the IPv4 line, on the IPv6 address.
      const std::string v4 = ExpectedTail(lab, hop, false);
      // The owner is the same for both families, so it is cut from the IPv4 ending at the first "
      // [" and put behind the IPv6 address. The cut always finds its bracket, because silent hops
      // never get here and every other ending has one.
      tail = " ms " + address + v4.substr(v4.find(" ["));
    }
    EXPECT_TRUE(EndsWith(lines[1 + static_cast<std::size_t>(hop)], tail))
        << lines[1 + static_cast<std::size_t>(hop)] << "\nexpected the end: " << tail;
  }
}

TEST(LabOwners, ThePublicZoneIsNotAskedAboutTheLabsPrivateAddresses) {
  const lab::Facts& lab = lab::Get();
  std::string out, err;
  // No zone is given, so the program's default applies. Each hop that answers must then end in
  // [private], including the two routers that give [AS?] in the lab's zone.
  ASSERT_EQ(Trace({"-A"}, &out, &err), 0) << err;
  const std::vector<std::string> lines = clitest::Lines(out);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 + lab.routers + 1 + 1)) << out;
  for (int hop = 1; hop <= lab.routers + 1; ++hop) {
    const std::string& line = lines[1 + static_cast<std::size_t>(hop)];
    if (lab.IsSilent(hop))
      EXPECT_TRUE(EndsWith(line, " ms 请求超时")) << line;
    else
      EXPECT_TRUE(EndsWith(line, " ms " + lab.AnswererAt(hop) + " [private]")) << line;
  }
}

TEST(LabOwners, JsonCarriesTheOwnerOfEveryHop) {
  const lab::Facts& lab = lab::Get();
  std::string out, err;
  ASSERT_EQ(Trace({"--json", "--as-zone", lab.asZone}, &out, &err), 0) << err;
  const nlohmann::json doc = nlohmann::json::parse(out);
  EXPECT_EQ(doc["settings"]["as_zone"], lab.asZone);
  const auto& hops = doc["hops"];
  ASSERT_EQ(hops.size(), static_cast<std::size_t>(lab.routers + 1)) << out;
  for (int hop = 1; hop <= lab.routers + 1; ++hop) {
    // The document has no heading entries, so hop n is at index n - 1, unlike in the text output.
    const auto& h = hops[static_cast<std::size_t>(hop - 1)];
    SCOPED_TRACE(h.dump());
    if (lab.IsSilent(hop)) {
      // Null means there was no address to ask about; "unknown" below means there was one but no
      // usable answer came.
      EXPECT_TRUE(h["as_status"].is_null());
      EXPECT_TRUE(h["asn"].is_null());
    } else if (hop == lab.asTimeoutRouter || hop == lab.asMalformedRouter) {
      EXPECT_EQ(h["as_status"], "unknown");
      for (const char* member : {"asn", "asns", "as_name", "prefix", "country"}) EXPECT_TRUE(h[member].is_null());
    } else if (hop > lab.routers) {
      EXPECT_EQ(h["as_status"], "found");
      // asn is the first number alone and asns the full list, so a destination with several
      // systems shows them only in the second.
      EXPECT_EQ(h["asn"], lab.destAs.front());
      EXPECT_EQ(h["asns"], nlohmann::json(lab.destAs));
      EXPECT_EQ(h["as_name"], lab.destAsName);
      EXPECT_EQ(h["prefix"], "10.77." + std::to_string(hop) + ".0/24");
      EXPECT_EQ(h["country"], "ZZ");
    } else {
      const auto k = static_cast<std::size_t>(hop - 1);
      EXPECT_EQ(h["as_status"], "found");
      EXPECT_EQ(h["asn"], lab.routerAs[k]);
      // An array even when it holds a single number.
      EXPECT_EQ(h["asns"], nlohmann::json({lab.routerAs[k]}));
      EXPECT_EQ(h["as_name"], lab.routerAsName[k]);
      EXPECT_EQ(h["prefix"], "10.77." + std::to_string(hop) + ".0/24");
      EXPECT_EQ(h["country"], "ZZ");
    }
  }
}

// Rounds: the owner of every hop in the table (as a hop line ends), in the
// JSON document per hop and per responder, and in the CSV's owner columns.
TEST(LabOwners, RoundsShowWhoRunsEachHopInEveryOutput) {
  const lab::Facts& lab = lab::Get();
  const int destinationHop = lab.routers + 1;
  // The owner suffix of a hop's line: what follows its address (and name).
  auto suffix = [&](int hop) {
    const std::string tail = ExpectedTail(lab, hop, false);
    return tail.substr(tail.find(" ["));
  };
  std::string out, err;
  ASSERT_EQ(Trace({"-c", "3", "-r", "--as-zone", lab.asZone}, &out, &err), 0) << err;
  const std::vector<std::string> lines = clitest::Lines(out);
  for (int hop = 1; hop <= destinationHop; ++hop) {
    if (lab.IsSilent(hop)) continue;
    // The closing blank makes sure the owner ends there and is not the beginning of a longer text.
    // All lines are searched, so the place of a row in the table does not matter.
    const std::string cell = lab.AnswererAt(hop) + " (" + lab.AnswererNameAt(hop) + ")" + suffix(hop) + " ";
    bool found = false;
    for (const std::string& line : lines) found = found || line.find(cell) != std::string::npos;
    EXPECT_TRUE(found) << "no row with " << cell << " in\n" << out;
  }

  ASSERT_EQ(Trace({"-c", "3", "--json", "--as-zone", lab.asZone}, &out, &err), 0) << err;
  const nlohmann::json doc = nlohmann::json::parse(out);
  const auto& hops = doc["hops"];
  ASSERT_EQ(hops.size(), static_cast<std::size_t>(destinationHop)) << out;
  for (int hop = 1; hop <= destinationHop; ++hop) {
    const auto& h = hops[static_cast<std::size_t>(hop - 1)];
    SCOPED_TRACE(h.dump());
    if (lab.IsSilent(hop)) {
      EXPECT_TRUE(h["as_status"].is_null());
      continue;
    }
    const bool unknown = hop == lab.asTimeoutRouter || hop == lab.asMalformedRouter;
    EXPECT_EQ(h["as_status"], unknown ? "unknown" : "found");
    // Each branch is made a json so that the three share one type. Only the chosen branch is
    // evaluated, so routerAs is never indexed for the destination.
    const auto expected = unknown                ? nlohmann::json(nullptr)
                          : hop > lab.routers    ? nlohmann::json(lab.destAs.front())
                                                 : nlohmann::json(lab.routerAs[static_cast<std::size_t>(hop - 1)]);
    EXPECT_EQ(h["asn"], expected);
    // A single router answers at each hop, so the one responder must carry the same owner as the
    // hop itself.
    ASSERT_EQ(h["responders"].size(), 1u);
    for (const char* member : {"asn", "asns", "as_name", "prefix", "country", "as_status"})
      EXPECT_EQ(h["responders"][0][member], h[member]) << member;
  }

  ASSERT_EQ(Trace({"-c", "3", "--csv", "--as-zone", lab.asZone}, &out, &err), 0) << err;
  const std::vector<std::string> records = clitest::Lines(out);
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records[0].find(",loss_kind,path_loss_start,asn,as_name,prefix,country"), std::string::npos) << records[0];
  const std::string first = "1," + lab.AnswererAt(1) + ",";
  bool found = false;
  for (const std::string& record : records) {
    if (record.rfind(first, 0) != 0) continue;
    found = true;
    // The record still counts as found, but its owner columns can be compared only when the
    // look-up for hop 1 succeeds.
    if (lab.IsSilent(1) || 1 == lab.asTimeoutRouter || 1 == lab.asMalformedRouter) continue;
    EXPECT_NE(record.find("," + std::to_string(lab.routerAs[0]) + "," + lab.routerAsName[0] + ",10.77.1.0/24,ZZ"),
              std::string::npos)
        << record;
  }
  // A silent first hop has no record with its address, so finding none is right in that case only.
  EXPECT_TRUE(found || lab.IsSilent(1)) << out;
}

}  // namespace

int main(int argc, char** argv) { return lab::RunAllTests(argc, argv); }
