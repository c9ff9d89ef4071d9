// The texts of the resolver's error codes and of the ICMP helper's status codes.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "probe/EnhIcmp.h"

namespace {

// One table row. The text is a view of a string literal, which lives as long as the program, so
// the tables can be constexpr and own nothing.
struct CodeText {
  std::uint32_t code;
  std::string_view text;
};

// Sorted by code.
constexpr CodeText kResolveErrorTexts[] = {
    {0, "No error"},
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Protocol not available"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Address not available"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Connection aborted"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references: can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network sub-system is unusable"},
    {10092, "WinSock DLL cannot support this application"},
    {10093, "WinSock 没有初始化"},
    {11001, "没有找到主机"},
    {11002, "没有找到非验证主机"},
    {11003, "非可恢复错误"},
    {11004, "无数据"},
};
// Pins the number of rows: adding or dropping one fails the build until this count is changed too.
static_assert(std::size(kResolveErrorTexts) == 51);

// Sorted by code.
constexpr CodeText kEchoStatusTexts[] = {
    {0, "无错误"},
    {11001, "缓存太小"},
    {11002, "目标网络不可达"},
    {11003, "目标主机不可达"},
    {11004, "目标协议不可达"},
    {11005, "目标端口不可达"},
    {11006, "没有资源"},
    {11007, "选项错误"},
    {11008, "硬件错误"},
    {11009, "数据包太大"},
    {11010, "请求超时"},
    {11011, "请求错误"},
    {11012, "路由错误"},
    {11013, "TTL 终止传输"},
    {11014, "TTL 终止组装"},
    {11015, "参数问题"},
    {11016, "来源结束"},
    {11017, "选项太大"},
    {11018, "目标错误"},
    {11019, "地址已注销"},
    {11020, "指定 MTU 更改"},
    {11021, "MTU 更改"},
    {11050, "常规失败"},
    {11255, "挂起"},
};
// Codes 11001 to 11004 stand in both tables with different texts, so a code can only be read with
// the table of its own source.
static_assert(std::size(kEchoStatusTexts) == 24);

// True when the codes rise strictly from row to row; a duplicate code fails as well as a misplaced
// one. It is constexpr so that the assertions below can run it at build time.
template <std::size_t N>
constexpr bool SortedByCode(const CodeText (&table)[N]) {
  // Starts at 1 because each row is compared with the one before it.
  for (std::size_t i = 1; i < N; ++i) {
    if (table[i - 1].code >= table[i].code) return false;
  }
  return true;
}
// TextOf searches by halves and relies on this order: with a row out of place, a listed code could
// be missed and shown as a bare number.
static_assert(SortedByCode(kResolveErrorTexts));
static_assert(SortedByCode(kEchoStatusTexts));

// The text of `code` in `table`, else `prefix` followed by the code in decimal.
template <std::size_t N>
std::string TextOf(const CodeText (&table)[N], std::string_view prefix, std::uint32_t code) {
  // Finds the first row whose code is not below the one asked for, which need not be a match:
  // 10005 lands on the row of 10009.
  const auto* row = std::lower_bound(std::begin(table), std::end(table), code,
                                     [](const CodeText& entry, std::uint32_t c) { return entry.code < c; });
  // The end check must come first, since a code above the last row, such as 11300, leaves no row
  // to read.
  if (row != std::end(table) && row->code == code) return std::string(row->text);
  // An unlisted code still gives a usable text: 10005 from the resolver becomes "错误 #10005".
  return std::string(prefix) + std::to_string(code);
}

}  // namespace

std::string TEnhICMP::ResolveErrorText(std::uint32_t code) { return TextOf(kResolveErrorTexts, "错误 #", code); }

// Same search as for resolver errors, but 11003 gives "目标主机不可达" here and "非可恢复错误" there.
std::string TEnhICMP::EchoStatusText(std::uint32_t code) { return TextOf(kEchoStatusTexts, "ICMP 错误 #", code); }
