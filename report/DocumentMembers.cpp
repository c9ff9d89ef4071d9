/*
 * Turns single members of a parsed JSON report into C++ values, or throws Damaged with a
 * translated text that names the member. Member is the common entry: the typed readers fetch
 * through it, check the kind, then the range. Has is the tolerant probe that lets a caller skip a
 * member that is absent or null. ParseUtc reports a bad text by an empty result, which Time turns
 * into Damaged. Nothing is stored here; the references from Member and Array point into the
 * caller's document, which must outlive them.
 */
#include "report/DocumentMembers.h"

#include <cmath>

#include "owners/AsRecord.h"

namespace report::document {

std::string MemberText(const char* text, std::string_view name) {
  return platform::Filled(platform::UserText("ReportReader", text), {name});
}

std::string ReaderText(const char* text) { return platform::UserText("ReportReader", text); }

const json& Member(const json& object, const char* name) {
  // find on a value that is not an object gives end(), so without this test an array or a number
  // would be reported as lacking the member.
  if (!object.is_object()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 不在对象中"), name));
  const auto found = object.find(name);
  if (found == object.end()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "缺少 \"%1\""), name));
  return *found;
}

bool Has(const json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && !found->is_null();
}

std::string Text(const json& object, const char* name) {
  const json& value = Member(object, name);
  if (!value.is_string()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 不是文本"), name));
  return value.get<std::string>();
}

// Absent and null both read as empty, but a number or an array in its place still throws in Text.
std::string TextOrEmpty(const json& object, const char* name) { return Has(object, name) ? Text(object, name) : ""; }

std::string BoundedText(const json& object, const char* name, std::size_t maxBytes, bool nullable) {
  // nullable excuses a null, not an absence: Member throws for a missing name either way.
  if (nullable && Member(object, name).is_null()) return {};
  const json& value = Member(object, name);
  if (!value.is_string()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 不是文本"), name));
  if (value.get_ref<const std::string&>().size() > maxBytes) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 过长"), name));
  return value.get<std::string>();
}

bool Flag(const json& object, const char* name) {
  const json& value = Member(object, name);
  if (!value.is_boolean()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 不是 true 或 false"), name));
  return value.get<bool>();
}

long long WholeIn(const json& object, const char* name, long long lowest, long long highest) {
  const json& value = Member(object, name);
  if (!value.is_number_integer()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 不是整数"), name));
  // The library keeps large non-negative integers as unsigned. Converted first,
  // 18446744073709551615 would come out as -1 and could pass a range that includes -1, so anything
  // above the signed maximum is marked before the conversion.
  const bool huge =
      value.is_number_unsigned() &&
      value.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  const long long number = huge ? highest : value.get<long long>();
  if (huge || number < lowest || number > highest) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 超出范围"), name));
  return number;
}

std::uint64_t Count(const json& object, const char* name, std::uint64_t highest) {
  const json& value = Member(object, name);
  if (!value.is_number_integer()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 不是整数"), name));
  // Tested before the unsigned conversion, which would turn -1 into 18446744073709551615, a value
  // the default highest lets through.
  const bool negative = !value.is_number_unsigned() && value.get<long long>() < 0;
  if (negative || value.get<std::uint64_t>() > highest) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 超出范围"), name));
  return value.get<std::uint64_t>();
}

std::optional<double> MsOrNull(const json& object, const char* name) {
  const json& value = Member(object, name);
  if (value.is_null()) return std::nullopt;
  if (!value.is_number()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 不是数"), name));
  const double ms = value.get<double>();
  // NaN is neither below 0 nor above the limit, so only isfinite stops it.
  if (!std::isfinite(ms) || ms < 0 || ms > 4294967295.0) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 超出范围"), name));
  return ms;
}

const json& Array(const json& object, const char* name, std::size_t maxItems) {
  const json& value = Member(object, name);
  if (!value.is_array()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 不是数组"), name));
  if (value.size() > maxItems) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 过多"), name));
  return value;
}

namespace {

// The number of the digits text[from, from + count), or -1 when one is not a digit.
int Digits(std::string_view text, std::size_t from, std::size_t count) {
  int number = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    number = number * 10 + (text[i] - '0');
  }
  return number;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseUtc(std::string_view text, bool withMs) {
  // 0123456789012345678901234
  // 2024-05-01T12:00:00.250Z
  const std::size_t size = withMs ? 24 : 20;
  // The length comes first because the fixed positions after it, and the ones Digits reads, rely
  // on it. Without milliseconds size is 20, so text[19] is the Z; with them it is the dot and the
  // Z is text[23].
  if (text.size() != size || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[size - 1] != 'Z' || (withMs && text[19] != '.'))
    return std::nullopt;
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  const int ms = withMs ? Digits(text, 20, 3) : 0;
  // Digits gives -1 for a non-digit, so the lower bounds also catch bad characters; month and day
  // must be refused here, before the casts to unsigned. Their upper ends are left to ok(): month
  // 13 or 2023-02-29 passes this test and fails there. Second 60 is refused.
  if (year < 1970 || year > 2200 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || ms < 0)
    return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  return time_point_cast<system_clock::duration>(sys_days(date) + hours(hour) + minutes(minute) + seconds(second) +
                                                 milliseconds(ms));
}

std::chrono::system_clock::time_point Time(const json& object, const char* name, bool withMs) {
  const auto when = ParseUtc(Text(object, name), withMs);
  if (!when) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 不是时间"), name));
  return *when;
}

namespace {

asinfo::AsAnswer::Kind KindOf(const std::string& status) {
  if (status == "found") return asinfo::AsAnswer::Kind::Found;
  if (status == "private") return asinfo::AsAnswer::Kind::Private;
  if (status == "unknown") return asinfo::AsAnswer::Kind::Unknown;
  throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 无效"), "as_status"));
}

}  // namespace

std::optional<asinfo::AsAnswer> OwnerOf(const json& object) {
  if (!Has(object, "as_status")) return std::nullopt;
  asinfo::AsAnswer owner;
  owner.kind = KindOf(Text(object, "as_status"));
  // AddOwner writes null for these members when there is nothing to tell, so each is probed with
  // Has and the field otherwise keeps its default.
  if (Has(object, "asns")) {
    for (const json& asn : Array(object, "asns", asinfo::kMaxOriginAses)) {
      // The limit is 4294967295, so the narrowing to 32 bits below loses nothing; a negative or
      // fractional number is not unsigned and fails the first test.
      if (!asn.is_number_unsigned() || asn.get<unsigned long long>() > 0xFFFFFFFFull)
        throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 无效"), "asns"));
      owner.asns.push_back(asn.get<std::uint32_t>());
    }
  }
  // As long as the record that told them may be.
  if (Has(object, "as_name")) owner.name = BoundedText(object, "as_name", asinfo::kMaxRecordBytes);
  if (Has(object, "prefix")) owner.prefix = BoundedText(object, "prefix", kMaxAddressBytes);
  if (Has(object, "country")) owner.country = BoundedText(object, "country", asinfo::kMaxRecordBytes);
  return owner;
}

}  // namespace report::document
