// The TXT records of the IP-to-AS service, well formed and not.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "owners/AsRecord.h"

namespace {

using asinfo::AsNameRecord;
using asinfo::OriginRecord;

// One row for ParseOriginRecord: the TXT text, whether it must parse, and the fields to expect.
// The members with defaults let a rejected row stop after valid, and let an accepted row leave off
// the trailing fields it expects to be empty.
struct OriginCase {
  const char* what;
  std::string text;
  bool valid;
  // Compared as a whole vector, so both the order and the number of ASes matter.
  std::vector<std::uint32_t> asns = {};
  std::string prefix = "";
  std::string country = "";
  std::string registry = "";
};

// Counts pieces, not bytes: a two-byte UTF-8 letter repeated 100 times gives 100 characters in 200
// bytes.
std::string Repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Gives "64500 64501 ... " with a blank after the last number too, so a row can append "| prefix"
// directly.
std::string ManyAses(int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list += std::to_string(64500 + i) + " ";
  return list;
}

// The numeric counterpart of ManyAses. Called with kMaxOriginAses it gives the head of that list,
// so the row expects the first ASes to be kept and the rest dropped without refusing the record.
// That row needs the limit to be no larger than the 20 ASes it writes.
std::vector<std::uint32_t> AsRange(std::uint32_t first, std::size_t count) {
  std::vector<std::uint32_t> asns;
  for (std::size_t i = 0; i < count; ++i) asns.push_back(first + static_cast<std::uint32_t>(i));
  return asns;
}

// As long as the whole record limit, so whatever text a row puts in front of it takes the record
// past the limit.
const std::string kLongTail = Repeat("x", asinfo::kMaxRecordBytes);

// The rows separate two kinds of bad field. A bad AS list or prefix refuses the whole record,
// while a bad country or registry is only left empty and the rest is kept. Case is normalised as
// well: "zz" becomes "ZZ" and "LAB" becomes "lab".
TEST(AsRecord, OriginRecordsOnATable) {
  // A hex escape takes in every hex digit after it, so "\x1b" "8" must stay split or the 8 would
  // become part of the escape. The NUL row is built from std::string pieces because a plain
  // literal would end at the NUL.
  const OriginCase cases[] = {
      {"well formed", "13335 | 1.1.1.0/24 | AU | apnic | 2011-08-11", true, {13335}, "1.1.1.0/24", "AU", "apnic"},
      {"IPv6", "13335 | 2606:4700::/32 | US | arin | 2011-11-01", true, {13335}, "2606:4700::/32", "US", "arin"},
      {"several origin ASes, in their order", "23028 3356 | 8.8.8.0/24 | US | arin |", true, {23028, 3356},
       "8.8.8.0/24", "US", "arin"},
      {"more ASes than kept", ManyAses(20) + "| 10.0.0.0/8", true, AsRange(64500, asinfo::kMaxOriginAses),
       "10.0.0.0/8"},
      {"no country, registry or date", "13335 | 1.1.1.0/24", true, {13335}, "1.1.1.0/24"},
      {"blank fields", "13335 | 1.1.1.0/24 |  |  | ", true, {13335}, "1.1.1.0/24"},
      {"host bits are cleared", "64500 | 10.1.2.3/16 | zz | LAB", true, {64500}, "10.1.0.0/16", "ZZ", "lab"},
      {"a country that is no code", "64500 | 10.0.0.0/8 | AUS | apnic", true, {64500}, "10.0.0.0/8", "", "apnic"},
      {"a registry with a blank", "64500 | 10.0.0.0/8 | AU | ap nic", true, {64500}, "10.0.0.0/8", "AU", ""},
      {"the largest AS", "4294967295 | 10.0.0.0/8", true, {4294967295u}, "10.0.0.0/8"},
      {"a country spoiled by an escape", "64500 | 10.0.0.0/8 | A\x1b" "U | apnic", true, {64500}, "10.0.0.0/8", "",
       "apnic"},
      {"no prefix", "13335", false},
      {"empty prefix", "13335 |  | AU", false},
      {"prefix without length", "64500 | 10.0.0.0 | ZZ", false},
      {"prefix length beyond the family", "64500 | 10.0.0.0/33", false},
      {"IPv6 prefix length beyond the family", "64500 | 2001:db8::/129", false},
      {"prefix of a name", "64500 | example.com/24", false},
      {"prefix length with a sign", "64500 | 10.0.0.0/+8", false},
      {"AS with letters", "AS13335 | 1.1.1.0/24", false},
      {"AS followed by letters", "13335x | 1.1.1.0/24", false},
      {"one AS of the list not a number", "13335 NA | 1.1.1.0/24", false},
      {"negative AS", "-1 | 1.1.1.0/24", false},
      {"AS 0", "0 | 1.1.1.0/24", false},
      {"AS beyond 32 bits", "4294967296 | 1.1.1.0/24", false},
      {"AS of many digits", "000000000013335 | 1.1.1.0/24", false},
      {"empty TXT", "", false},
      {"blanks only", "   ", false},
      {"bars only", "||||", false},
      {"over-long", "13335 | 1.1.1.0/24 | AU | apnic | " + kLongTail, false},
      {"a NUL inside the AS", std::string("133") + '\0' + "35 | 1.1.1.0/24", false},
      {"a control character inside the prefix", "64500 | 10.0.0.0/\x1b" "8", false},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<OriginRecord> record = asinfo::ParseOriginRecord(c.text);
    // An assertion, because the fields below can be read only if there is a record. It also ends
    // the test at the first row with the wrong outcome.
    ASSERT_EQ(record.has_value(), c.valid);
    if (!record) continue;
    // Expectations rather than assertions, so one row reports all of its differing fields.
    EXPECT_EQ(record->asns, c.asns);
    EXPECT_EQ(record->prefix.text, c.prefix);
    EXPECT_EQ(record->country, c.country);
    EXPECT_EQ(record->registry, c.registry);
  }
}

// One row for ParseAsNameRecord, with the same use of defaults as OriginCase: "13335" alone is
// valid and leaves the name, country and registry empty.
struct NameCase {
  const char* what;
  std::string text;
  bool valid;
  std::uint32_t asn = 0;
  std::string name = "";
  std::string country = "";
  std::string registry = "";
};

// Only the AS number is required here. The name is everything after the fourth bar, so "A|B, ZZ"
// keeps its own bar, and the closing ", ZZ" that repeats the country field is taken off. Terminal
// sequences go as a whole, parameters included: "\x1b[1;31mRED" leaves "RED". A tab becomes a
// blank, but line breaks vanish.
TEST(AsRecord, AsNameRecordsOnATable) {
  // The literal is split in "A\xc0\x9b" "B" because B is a hex digit and would join the escape.
  // The name limit counts characters: 100 two-byte letters are cut to kMaxNameChars letters, which
  // is twice as many bytes.
  const NameCase cases[] = {
      {"well formed", "13335 | US | arin | 2010-07-14 | CLOUDFLARENET, US", true, 13335, "CLOUDFLARENET", "US",
       "arin"},
      {"a name with blanks and a comma", "3320 | DE | ripencc | 1999-11-11 | DTAG Internet service provider operations, DE",
       true, 3320, "DTAG Internet service provider operations", "DE", "ripencc"},
      {"a name without country", "64500 | ZZ | lab | 2026-12-01 | LAB-R1", true, 64500, "LAB-R1", "ZZ", "lab"},
      {"a name with a bar", "64500 | ZZ | lab | 2026-12-01 | A|B, ZZ", true, 64500, "A|B", "ZZ", "lab"},
      {"no name", "13335 | US | arin | 2010-07-14", true, 13335, "", "US", "arin"},
      {"the AS alone", "13335", true, 13335},
      {"colour escapes and a bell", "64500 | ZZ | lab | 2026 | \x1b[1;31mRED\x1b[0m NET\a, ZZ", true, 64500,
       "RED NET", "ZZ", "lab"},
      {"a window title escape", "64500 | ZZ | lab | 2026 | \x1b]0;owned\aEVIL", true, 64500, "EVIL", "ZZ", "lab"},
      {"a title escape ended by ST", "64500 | ZZ | lab | 2026 | \x1b]2;owned\x1b\\EVIL", true, 64500, "EVIL", "ZZ",
       "lab"},
      {"an escape cut short", "64500 | ZZ | lab | 2026 | NET\x1b[", true, 64500, "NET", "ZZ", "lab"},
      {"C1 control sequence", "64500 | ZZ | lab | 2026 | A\xc2\x9b" "2JB", true, 64500, "AB", "ZZ", "lab"},
      {"line breaks and carriage returns", "64500 | ZZ | lab | 2026 | ONE\r\nTWO\bX", true, 64500, "ONETWOX", "ZZ",
       "lab"},
      {"a tab", "64500 | ZZ | lab | 2026 | LAB\tNET", true, 64500, "LAB NET", "ZZ", "lab"},
      {"a direction override", "64500 | ZZ | lab | 2026 | EVIL\xe2\x80\xaeGNP.EXE", true, 64500, "EVILGNP.EXE",
       "ZZ", "lab"},
      {"invalid UTF-8", "64500 | ZZ | lab | 2026 | \xff\xfe" "NET\xc3", true, 64500, "NET", "ZZ", "lab"},
      {"an overlong UTF-8 form of ESC", "64500 | ZZ | lab | 2026 | A\xc0\x9b" "B", true, 64500, "AB", "ZZ", "lab"},
      {"UTF-8 letters stay", "64500 | FR | ripencc | 2026 | Caf\xc3\xa9 R\xc3\xa9seau, FR", true, 64500,
       "Caf\xc3\xa9 R\xc3\xa9seau", "FR", "ripencc"},
      {"an over-long name is cut", "64500 | ZZ | lab | 2026 | " + Repeat("N", 100), true, 64500,
       Repeat("N", asinfo::kMaxNameChars), "ZZ", "lab"},
      {"an over-long name is cut between characters", "64500 | ZZ | lab | 2026 | " + Repeat("\xc3\xa9", 100), true,
       64500, Repeat("\xc3\xa9", asinfo::kMaxNameChars), "ZZ", "lab"},
      {"two ASes", "13335 64500 | US | arin | 2010 | X", false},
      {"AS with letters", "AS13335 | US | arin | 2010-07-14 | CLOUDFLARENET, US", false},
      {"empty TXT", "", false},
      {"over-long", "13335 | US | arin | 2010-07-14 | " + kLongTail, false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<AsNameRecord> record = asinfo::ParseAsNameRecord(c.text);
    ASSERT_EQ(record.has_value(), c.valid);
    if (!record) continue;
    EXPECT_EQ(record->asn, c.asn);
    EXPECT_EQ(record->name, c.name);
    EXPECT_EQ(record->country, c.country);
    EXPECT_EQ(record->registry, c.registry);
  }
}

// Whatever comes in, what comes out is valid UTF-8 without a control
// character, within its bound, and unchanged by a second cleaning.
TEST(AsRecord, CleanTextOfRandomBytesIsShowable) {
  // The fixed seed repeats the same inputs on every run with a given standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20261222);
  // Lengths run from empty to well past the bound of 16 used below, so both untouched and cut
  // texts occur.
  std::uniform_int_distribution<int> length(0, 80);
  // Mostly the bytes that make trouble: controls, ESC, '[', ']', UTF-8 leads and continuations.
  static const char kBytes[] = "\x00\x07\x08\x09\x0a\x0d\x1b\x7f[];\\mAZ az09|,"
                               "\x80\x9b\x9d\xc2\xc3\xe2\x80\xae\xef\xbb\xbf\xf0\xf4\xff";
  // The length is passed because the first byte is NUL, which would otherwise end the string at
  // once and leave nothing to pick from. The -1 drops the literal's own terminator.
  const std::string alphabet(kBytes, sizeof kBytes - 1);
  // Both bounds are inclusive, hence the last index and not the size.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int round = 0; round < 5000; ++round) {
    std::string input;
    for (int i = length(random); i > 0; --i) input += alphabet[pick(random)];
    const std::string clean = asinfo::CleanText(input, 16);
    // Prints the input with its unprintable bytes escaped, so a failing round can be copied from
    // the log.
    SCOPED_TRACE(testing::PrintToString(input));
    std::size_t chars = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
      // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and wrongly count as
      // below 0x20.
      const auto c = static_cast<unsigned char>(clean[i]);
      ASSERT_FALSE(c < 0x20 || c == 0x7f) << "control byte " << int(c);
      // Continuation bytes have the form 10xxxxxx and are not counted: \xc3\xa9 adds one
      // character, not two.
      if ((c & 0xc0) != 0x80) ++chars;
      // C1 controls are U+0080..U+009F: \xc2 followed by \x80..\x9f.
      if (c == 0xc2 && i + 1 < clean.size()) {
        // \xc2\xa0 is U+00A0, the first character after the C1 range.
        ASSERT_GE(static_cast<unsigned char>(clean[i + 1]), 0xa0);
      }
    }
    // The bound is in characters, so the result may hold more than 16 bytes.
    ASSERT_LE(chars, 16u);
    // Fails if dropping bytes brings the pieces of a new escape sequence together, or if the cut
    // leaves something that a second pass would still remove.
    ASSERT_EQ(asinfo::CleanText(clean, 16), clean);
    // The empty case comes first because front() and back() may not be called on an empty string.
    ASSERT_TRUE(clean.empty() || (clean.front() != ' ' && clean.back() != ' '));
  }
}

TEST(AsRecord, PrefixesHoldTheirAddressesOnly) {
  struct Case {
    const char* prefix;
    const char* address;
    bool inside;
  } cases[] = {
      {"10.1.0.0/16", "10.1.255.255", true},  {"10.1.0.0/16", "10.2.0.0", false},
      {"10.1.2.0/23", "10.1.3.9", true},      {"10.1.2.0/23", "10.1.4.0", false},
      {"0.0.0.0/0", "203.0.113.1", true},     {"0.0.0.0/0", "::1", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true}, {"2001:db8::/33", "2001:db8:8000::1", false},
      {"192.0.2.1/32", "192.0.2.1", true},    {"192.0.2.1/32", "192.0.2.2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " " + c.address);
    const auto prefix = asinfo::ParsePrefix(c.prefix);
    const auto address = asinfo::ParseAddress(c.address);
    // Both texts must parse before either result is dereferenced below.
    ASSERT_TRUE(prefix && address);
    EXPECT_EQ(prefix->Contains(*address), c.inside);
  }
  // A prefix needs a complete address, a single slash and a length without a sign. An address with
  // a zone such as %eth0 is refused too.
  for (const char* bad : {"", "10.0.0.0/", "/8", "10.0.0/8", "10.0.0.0/8/8", "10.0.0.0/-1", "fe80::1%eth0/64"})
    EXPECT_FALSE(asinfo::ParsePrefix(bad)) << bad;
}

}  // namespace
