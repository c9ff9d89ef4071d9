/*
 * Pins down the exact wording of two tables that turn a code into a text, one for resolve errors
 * and one for echo statuses. Each table has its own fixture, run once over the codes that have a
 * text and once over codes that must fall through to a default with the number in it. A last test
 * makes sure that codes known to both tables are read differently. The functions are called
 * without an object, so no request is sent.
 */
#include <gtest/gtest.h>

#include "probe/EnhIcmp.h"

namespace {

struct CodeCase {
  std::uint32_t code;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CodeCase. Without it a case would be printed as raw bytes, including a pointer that can change
// from run to run.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.code; }

class ResolveErrorTextTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ResolveErrorTextTest, GivesTheTextOfTheCode) {
  EXPECT_EQ(TEnhICMP::ResolveErrorText(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResolveErrorTextTest,
    ::testing::Values(
        CodeCase{0, "No error"}, CodeCase{10004, "Interrupted system call"}, CodeCase{10009, "Bad file number"},
        CodeCase{10013, "Permission denied"}, CodeCase{10014, "Bad address"}, CodeCase{10022, "Invalid argument"},
        CodeCase{10024, "Too many open files"}, CodeCase{10035, "Operation would block"},
        CodeCase{10036, "Operation now in progress"}, CodeCase{10037, "Operation already in progress"},
        CodeCase{10038, "Socket operation on non-socket"}, CodeCase{10039, "Destination address required"},
        CodeCase{10040, "Message too long"}, CodeCase{10041, "Protocol wrong type for socket"},
        CodeCase{10042, "Protocol not available"}, CodeCase{10043, "Protocol not supported"},
        CodeCase{10044, "Socket type not supported"}, CodeCase{10045, "Operation not supported on socket"},
        CodeCase{10046, "Protocol family not supported"},
        CodeCase{10047, "Address family not supported by protocol family"},
        CodeCase{10048, "Address already in use"}, CodeCase{10049, "Address not available"},
        CodeCase{10050, "Network is down"}, CodeCase{10051, "Network is unreachable"},
        CodeCase{10052, "Network dropped connection on reset"}, CodeCase{10053, "Connection aborted"},
        CodeCase{10054, "Connection reset by peer"}, CodeCase{10055, "No buffer space available"},
        CodeCase{10056, "Socket is already connected"}, CodeCase{10057, "Socket is not connected"},
        CodeCase{10058, "Can't send after socket shutdown"}, CodeCase{10059, "Too many references: can't splice"},
        CodeCase{10060, "Connection timed out"}, CodeCase{10061, "Connection refused"},
        CodeCase{10062, "Too many levels of symbolic links"}, CodeCase{10063, "File name too long"},
        CodeCase{10064, "Host is down"}, CodeCase{10065, "No route to host"},
        CodeCase{10066, "Directory not empty"}, CodeCase{10067, "Too many processes"},
        CodeCase{10068, "Too many users"}, CodeCase{10069, "Disc quota exceeded"},
        CodeCase{10070, "Stale NFS file handle"}, CodeCase{10071, "Too many levels of remote in path"},
        CodeCase{10091, "Network sub-system is unusable"},
        CodeCase{10092, "WinSock DLL cannot support this application"}, CodeCase{10093, "WinSock 没有初始化"},
        CodeCase{11001, "没有找到主机"}, CodeCase{11002, "没有找到非验证主机"}, CodeCase{11003, "非可恢复错误"},
        CodeCase{11004, "无数据"}));

// Mostly codes at the edges of the gaps: 10072 and 10090 lie just inside the one between 10071 and
// 10091, and 11005 follows the last entry. The two largest show that the number is printed
// unsigned, as 2147483648 would come out negative in a signed 32-bit type.
INSTANTIATE_TEST_SUITE_P(
    Default, ResolveErrorTextTest,
    ::testing::Values(CodeCase{1, "错误 #1"}, CodeCase{10001, "错误 #10001"}, CodeCase{10003, "错误 #10003"},
                      CodeCase{10005, "错误 #10005"}, CodeCase{10010, "错误 #10010"}, CodeCase{10072, "错误 #10072"},
                      CodeCase{10090, "错误 #10090"}, CodeCase{10094, "错误 #10094"}, CodeCase{11000, "错误 #11000"},
                      CodeCase{11005, "错误 #11005"}, CodeCase{11010, "错误 #11010"},
                      CodeCase{2147483648u, "错误 #2147483648"}, CodeCase{4294967295u, "错误 #4294967295"}));

// Needs to be a class of its own although it adds nothing: values are bound to a fixture, so with
// a shared one each table's cases would run against both functions.
class EchoStatusTextTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(EchoStatusTextTest, GivesTheTextOfTheCode) {
  EXPECT_EQ(TEnhICMP::EchoStatusText(GetParam().code), GetParam().text);
}

// Codes 11001 to 11004 are in the resolve table too, with other texts, while 11010 has a text only
// here and gets the default there.
INSTANTIATE_TEST_SUITE_P(
    Table, EchoStatusTextTest,
    ::testing::Values(CodeCase{0, "无错误"}, CodeCase{11001, "缓存太小"}, CodeCase{11002, "目标网络不可达"},
                      CodeCase{11003, "目标主机不可达"}, CodeCase{11004, "目标协议不可达"},
                      CodeCase{11005, "目标端口不可达"}, CodeCase{11006, "没有资源"}, CodeCase{11007, "选项错误"},
                      CodeCase{11008, "硬件错误"}, CodeCase{11009, "数据包太大"}, CodeCase{11010, "请求超时"},
                      CodeCase{11011, "请求错误"}, CodeCase{11012, "路由错误"}, CodeCase{11013, "TTL 终止传输"},
                      CodeCase{11014, "TTL 终止组装"}, CodeCase{11015, "参数问题"}, CodeCase{11016, "来源结束"},
                      CodeCase{11017, "选项太大"}, CodeCase{11018, "目标错误"}, CodeCase{11019, "地址已注销"},
                      CodeCase{11020, "指定 MTU 更改"}, CodeCase{11021, "MTU 更改"}, CodeCase{11050, "常规失败"},
                      CodeCase{11255, "挂起"}));

// This default has a prefix that the other one lacks. The neighbours of lone entries are covered,
// 11049 and 11051 around 11050 and 11254 and 11256 around 11255. Code 10093 has a text in the
// resolve table but must not find it here.
INSTANTIATE_TEST_SUITE_P(
    Default, EchoStatusTextTest,
    ::testing::Values(CodeCase{87, "ICMP 错误 #87"}, CodeCase{1, "ICMP 错误 #1"}, CodeCase{10093, "ICMP 错误 #10093"},
                      CodeCase{11000, "ICMP 错误 #11000"}, CodeCase{11022, "ICMP 错误 #11022"},
                      CodeCase{11049, "ICMP 错误 #11049"}, CodeCase{11051, "ICMP 错误 #11051"},
                      CodeCase{11254, "ICMP 错误 #11254"}, CodeCase{11256, "ICMP 错误 #11256"},
                      CodeCase{4294967295u, "ICMP 错误 #4294967295"}));

// Guards against one function handing its code on to the other's table. Even 0, which means no
// error in both, is worded differently.
TEST(StatusTexts, TheTwoTablesReadTheSharedCodesTheirOwnWay) {
  EXPECT_NE(TEnhICMP::ResolveErrorText(11001), TEnhICMP::EchoStatusText(11001));
  EXPECT_NE(TEnhICMP::ResolveErrorText(0), TEnhICMP::EchoStatusText(0));
}

}  // namespace
