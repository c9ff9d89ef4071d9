// The texts of the resolver's error codes and of the ICMP helper's status codes.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/UserText.h"
#include "probe/EnhIcmp.h"

namespace {

// One row of a table below. The text must end in a null character, because TextOf passes on only
// its data pointer and not its length.
struct CodeText {
  std::uint32_t code;
  std::string_view text;
};

// Sorted by code.
constexpr CodeText kResolveErrorTexts[] = {
    {0, HALVORO_TEXT("StatusTexts", "No error")},
    {10004, HALVORO_TEXT("StatusTexts", "Interrupted system call")},
    {10009, HALVORO_TEXT("StatusTexts", "Bad file number")},
    {10013, HALVORO_TEXT("StatusTexts", "Permission denied")},
    {10014, HALVORO_TEXT("StatusTexts", "Bad address")},
    {10022, HALVORO_TEXT("StatusTexts", "Invalid argument")},
    {10024, HALVORO_TEXT("StatusTexts", "Too many open files")},
    {10035, HALVORO_TEXT("StatusTexts", "Operation would block")},
    {10036, HALVORO_TEXT("StatusTexts", "Operation now in progress")},
    {10037, HALVORO_TEXT("StatusTexts", "Operation already in progress")},
    {10038, HALVORO_TEXT("StatusTexts", "Socket operation on non-socket")},
    {10039, HALVORO_TEXT("StatusTexts", "Destination address required")},
    {10040, HALVORO_TEXT("StatusTexts", "Message too long")},
    {10041, HALVORO_TEXT("StatusTexts", "Protocol wrong type for socket")},
    {10042, HALVORO_TEXT("StatusTexts", "Protocol not available")},
    {10043, HALVORO_TEXT("StatusTexts", "Protocol not supported")},
    {10044, HALVORO_TEXT("StatusTexts", "Socket type not supported")},
    {10045, HALVORO_TEXT("StatusTexts", "Operation not supported on socket")},
    {10046, HALVORO_TEXT("StatusTexts", "Protocol family not supported")},
    {10047, HALVORO_TEXT("StatusTexts", "Address family not supported by protocol family")},
    {10048, HALVORO_TEXT("StatusTexts", "Address already in use")},
    {10049, HALVORO_TEXT("StatusTexts", "Address not available")},
    {10050, HALVORO_TEXT("StatusTexts", "Network is down")},
    {10051, HALVORO_TEXT("StatusTexts", "Network is unreachable")},
    {10052, HALVORO_TEXT("StatusTexts", "Network dropped connection on reset")},
    {10053, HALVORO_TEXT("StatusTexts", "Connection aborted")},
    {10054, HALVORO_TEXT("StatusTexts", "Connection reset by peer")},
    {10055, HALVORO_TEXT("StatusTexts", "No buffer space available")},
    {10056, HALVORO_TEXT("StatusTexts", "Socket is already connected")},
    {10057, HALVORO_TEXT("StatusTexts", "Socket is not connected")},
    {10058, HALVORO_TEXT("StatusTexts", "Can't send after socket shutdown")},
    {10059, HALVORO_TEXT("StatusTexts", "Too many references: can't splice")},
    {10060, HALVORO_TEXT("StatusTexts", "Connection timed out")},
    {10061, HALVORO_TEXT("StatusTexts", "Connection refused")},
    {10062, HALVORO_TEXT("StatusTexts", "Too many levels of symbolic links")},
    {10063, HALVORO_TEXT("StatusTexts", "File name too long")},
    {10064, HALVORO_TEXT("StatusTexts", "Host is down")},
    {10065, HALVORO_TEXT("StatusTexts", "No route to host")},
    {10066, HALVORO_TEXT("StatusTexts", "Directory not empty")},
    {10067, HALVORO_TEXT("StatusTexts", "Too many processes")},
    {10068, HALVORO_TEXT("StatusTexts", "Too many users")},
    {10069, HALVORO_TEXT("StatusTexts", "Disc quota exceeded")},
    {10070, HALVORO_TEXT("StatusTexts", "Stale NFS file handle")},
    {10071, HALVORO_TEXT("StatusTexts", "Too many levels of remote in path")},
    {10091, HALVORO_TEXT("StatusTexts", "Network sub-system is unusable")},
    {10092, HALVORO_TEXT("StatusTexts", "WinSock DLL cannot support this application")},
    {10093, HALVORO_TEXT("StatusTexts", "WinSock 没有初始化")},
    {11001, HALVORO_TEXT("StatusTexts", "没有找到主机")},
    {11002, HALVORO_TEXT("StatusTexts", "没有找到非验证主机")},
    {11003, HALVORO_TEXT("StatusTexts", "非可恢复错误")},
    {11004, HALVORO_TEXT("StatusTexts", "无数据")},
};
// Catches a row lost or added by accident, which the order check further down would not notice; a
// deliberate change of the table must change this number too.
static_assert(std::size(kResolveErrorTexts) == 51);

// Sorted by code.
constexpr CodeText kEchoStatusTexts[] = {
    {0, HALVORO_TEXT("StatusTexts", "无错误")},
    {11001, HALVORO_TEXT("StatusTexts", "缓存太小")},
    {11002, HALVORO_TEXT("StatusTexts", "目标网络不可达")},
    {11003, HALVORO_TEXT("StatusTexts", "目标主机不可达")},
    {11004, HALVORO_TEXT("StatusTexts", "目标协议不可达")},
    {11005, HALVORO_TEXT("StatusTexts", "目标端口不可达")},
    {11006, HALVORO_TEXT("StatusTexts", "没有资源")},
    {11007, HALVORO_TEXT("StatusTexts", "选项错误")},
    {11008, HALVORO_TEXT("StatusTexts", "硬件错误")},
    {11009, HALVORO_TEXT("StatusTexts", "数据包太大")},
    {11010, HALVORO_TEXT("StatusTexts", "请求超时")},
    {11011, HALVORO_TEXT("StatusTexts", "请求错误")},
    {11012, HALVORO_TEXT("StatusTexts", "路由错误")},
    {11013, HALVORO_TEXT("StatusTexts", "TTL 终止传输")},
    {11014, HALVORO_TEXT("StatusTexts", "TTL 终止组装")},
    {11015, HALVORO_TEXT("StatusTexts", "参数问题")},
    {11016, HALVORO_TEXT("StatusTexts", "来源结束")},
    {11017, HALVORO_TEXT("StatusTexts", "选项太大")},
    {11018, HALVORO_TEXT("StatusTexts", "目标错误")},
    {11019, HALVORO_TEXT("StatusTexts", "地址已注销")},
    {11020, HALVORO_TEXT("StatusTexts", "指定 MTU 更改")},
    {11021, HALVORO_TEXT("StatusTexts", "MTU 更改")},
    {11050, HALVORO_TEXT("StatusTexts", "常规失败")},
    {11255, HALVORO_TEXT("StatusTexts", "挂起")},
};
// The codes 0 and 11001 to 11004 stand in both tables, and the latter four mean different things:
// 11003 is an unrecoverable error for the resolver but an unreachable host here. The tables can
// therefore not be merged, and a caller must know where its code came from.
static_assert(std::size(kEchoStatusTexts) == 24);

// Takes the array by reference so that N is deduced from the table itself, and is constexpr so
// that the assertions below can run it while compiling.
template <std::size_t N>
constexpr bool SortedByCode(const CodeText (&table)[N]) {
  // Starts at the second row, as each row is compared with the one before it; a table of one row
  // counts as sorted.
  for (std::size_t i = 1; i < N; ++i) {
    // Equal codes fail as well as falling ones: the search stops at the first row of a code, so a
    // second one could never be reached.
    if (table[i - 1].code >= table[i].code) return false;
  }
  return true;
}
// TextOf's binary search depends on this order. A row put in the wrong place stops the build here
// instead of making some codes come out as unknown at run time.
static_assert(SortedByCode(kResolveErrorTexts));
static_assert(SortedByCode(kEchoStatusTexts));

// The text of `code` in `table`, else `prefix` followed by the code in decimal,
// in the program's language.
template <std::size_t N>
std::string TextOf(const CodeText (&table)[N], const char* prefix, std::uint32_t code) {
  // Finds the first row whose code is not below the one asked for, which need not be a match: in
  // the resolver's table 10080 lands on the row of 10091, and 20000 lands past the end.
  const auto* row = std::lower_bound(std::begin(table), std::end(table), code,
                                     [](const CodeText& entry, std::uint32_t c) { return entry.code < c; });
  // The end must be ruled out before the row is read. The comparison then turns away a neighbour
  // such as 10091 found for 10080.
  if (row != std::end(table) && row->code == code) return platform::UserText("StatusTexts", row->text.data());
  // Only the prefix goes through the translation; the number is added afterwards, so one
  // translated prefix serves every unlisted code. For 10080 the result is the prefix followed by
  // "10080".
  return platform::UserText("StatusTexts", prefix) + std::to_string(code);
}

}  // namespace

// For codes from name resolution only: 11001 gives the text for a host not found, while
// EchoStatusText gives the one for a buffer that is too small.
std::string TEnhICMP::ResolveErrorText(std::uint32_t code) { return TextOf(kResolveErrorTexts, HALVORO_TEXT("StatusTexts", "错误 #"), code); }

// For the status of a reply or of a failed request. An unlisted status such as 11100 lands on the
// row of 11255, does not match, and comes out as this prefix with its number.
std::string TEnhICMP::EchoStatusText(std::uint32_t code) { return TextOf(kEchoStatusTexts, HALVORO_TEXT("StatusTexts", "ICMP 错误 #"), code); }
