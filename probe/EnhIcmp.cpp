// The echo client: construction and release of its resources, name resolution
// and single echo requests.
#include "probe/EnhIcmp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Kernel.h"
#include "platform/UserText.h"
#include "platform/WSocket.h"
#include "platform/WinSock.h"
#include "probe/PortPing.h"

namespace {

// The source of an IPv6 request: the unspecified address, the system chooses.
sockaddr_in6 AnySource6() {
  sockaddr_in6 source{};
  source.sin6_family = AF_INET6;
  source.sin6_addr = in6addr_any;
  return source;
}

// Entry point `name` of the helper module into `entry` (null where it has none).
template <class Proc>
void LookUp(platform::HMODULE module, const char* name, Proc& entry) {
  entry = reinterpret_cast<Proc>(platform::GetProcAddress(module, name));
}

constexpr std::uint16_t kWinsockVersion = 0x0101;
constexpr std::size_t kMaxReverseLookupText = 255;
constexpr std::uint8_t kPayloadByte = 0x58;

std::mutex moduleFileNameMutex;
std::optional<std::string> moduleFileName;  // guarded by moduleFileNameMutex; unset: the default

// The buffers of one request, which live only for that request: the payload
// (`size` bytes of X), allocated first, and the zero-filled reply buffer with
// room for one reply record of `recordSize` bytes and the payload, which goes
// first.
struct RequestBuffers {
  RequestBuffers(std::uint16_t size, std::size_t recordSize)
      : payloadSize(size),
        replySize(static_cast<std::uint32_t>(size + recordSize)),
        payload(std::make_unique<unsigned char[]>(payloadSize)),
        reply(std::make_unique<unsigned char[]>(replySize)) {
    std::memset(payload.get(), kPayloadByte, payloadSize);
    std::memset(reply.get(), 0, replySize);
  }

  const std::uint16_t payloadSize;
  const std::uint32_t replySize;
  std::unique_ptr<unsigned char[]> payload;
  std::unique_ptr<unsigned char[]> reply;
};

platform::IP_OPTION_INFORMATION RequestOptions(std::uint8_t ttl, std::uint8_t flags) {
  platform::IP_OPTION_INFORMATION options{};
  options.Ttl = ttl;
  options.Tos = 0;
  options.Flags = flags;
  options.OptionsSize = 0;
  options.OptionsData = 0;
  return options;
}

std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string program(path, static_cast<std::size_t>(length));
  std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : program.substr(0, slash);
}

}  // namespace

std::string TEnhICMP::DefaultModuleFileName() { return ProgramFolder() + "/" HALVORO_HELPER_RELPATH; }

std::string TEnhICMP::ModuleFileName() {
  std::lock_guard lock(moduleFileNameMutex);
  return moduleFileName ? *moduleFileName : DefaultModuleFileName();
}

void TEnhICMP::SetModuleFileName(const std::string& fileName) {
  std::lock_guard lock(moduleFileNameMutex);
  moduleFileName = fileName;
}

const char* const TEnhICMP::kTcpNeedsNewerKernelText = HALVORO_TEXT("StatusTexts", "TCP 探测需要 Linux 5.8 或更新的内核");

TEnhICMP::TEnhICMP() : TEnhICMP(ProbeKind{}) {}

TEnhICMP::TEnhICMP(ProbeKind probe) : Probe(probe) {
  IcmpHandle = platform::INVALID_HANDLE_VALUE;
  DataSize = 32;
  TTL = 64;
  Timeout = 4000;

  platform::WSADATA data;
  if (platform::WSAStartup(kWinsockVersion, &data) != 0) throw TICMPException("Error initialising Winsock");
  winsockStarted_ = true;

  IcmpLibrary = platform::LoadLibraryA(ModuleFileName().c_str());
  if (IcmpLibrary == nullptr) {
    Release();
    throw TICMPException("Unable to register icmp.dll");
  }

  LookUp(IcmpLibrary, "IcmpCreateFile", IcmpCreateFile);
  LookUp(IcmpLibrary, "IcmpCloseHandle", IcmpCloseHandle);
  LookUp(IcmpLibrary, "IcmpSendEcho", IcmpSendEcho);
  if (IcmpCreateFile == nullptr || IcmpCloseHandle == nullptr || IcmpSendEcho == nullptr) {
    Release();
    throw TICMPException("Error loading icmp.dll functions");
  }
  // Our helper's own addition; a helper without it is used all the same.
  LookUp(IcmpLibrary, "IcmpCancelHandle", IcmpCancelHandle);
  LookUp(IcmpLibrary, "IcmpSetFlow", IcmpSetFlow);
  LookUp(IcmpLibrary, "IcmpKeepFlowIdentifier", IcmpKeepFlowIdentifier);

  // UDP and TCP probes need no ICMP socket, nor the permission to have one.
  if (!Probe.IsEcho()) return;
  IcmpHandle = IcmpCreateFile();
  if (IcmpHandle == platform::INVALID_HANDLE_VALUE) {
    // The helper's reason stays the thread's last error for whoever wants it.
    const std::uint32_t reason = platform::GetLastError();
    Release();
    platform::SetLastError(reason);
    throw TICMPException("Unable to get ping handle");
  }
}

TEnhICMP::~TEnhICMP() {
  portPing_.reset();
  Release();
}

// Releases, in the order of destruction, whatever has been acquired so far.
void TEnhICMP::Release() noexcept {
  if (Icmp6Handle != platform::INVALID_HANDLE_VALUE) {
    IcmpCloseHandle(Icmp6Handle);
    Icmp6Handle = platform::INVALID_HANDLE_VALUE;
  }
  if (IcmpHandle != platform::INVALID_HANDLE_VALUE) {
    IcmpCloseHandle(IcmpHandle);
    IcmpHandle = platform::INVALID_HANDLE_VALUE;
  }
  if (IcmpLibrary != nullptr) {
    platform::FreeLibrary(IcmpLibrary);
    IcmpLibrary = nullptr;
    IcmpCreateFile = nullptr;
    IcmpCloseHandle = nullptr;
    IcmpSendEcho = nullptr;
    Icmp6CreateFile = nullptr;
    Icmp6SendEcho2 = nullptr;
    Icmp6ParseReplies = nullptr;
    IcmpCancelHandle = nullptr;
    IcmpSetFlow = nullptr;
    IcmpKeepFlowIdentifier = nullptr;
    IcmpStartEcho = nullptr;
    Icmp6StartEcho = nullptr;
    IcmpEchoDescriptor = nullptr;
    IcmpTakeEcho = nullptr;
  }
  if (winsockStarted_) {
    platform::WSACleanup();
    winsockStarted_ = false;
  }
}

void TEnhICMP::CancelRequests() noexcept {
  if (IcmpCancelHandle == nullptr) return;
  std::lock_guard lock(cancelMutex_);
  cancelled_ = true;
  if (portPing_) portPing_->Cancel();
  if (IcmpHandle != platform::INVALID_HANDLE_VALUE) IcmpCancelHandle(IcmpHandle);
  if (Icmp6Handle != platform::INVALID_HANDLE_VALUE) IcmpCancelHandle(Icmp6Handle);
}

void TEnhICMP::SetAddress(const std::string& text) {
  if (text == Address) return;
  Address = text;
  Resolved = false;
}

HostResolution ResolveHostText(const std::string& text, int allowedFamily, bool reverseLiteral) {
  HostResolution found;
  // getaddrinfo with AF_INET6: true and the address, or false with its
  // resolver code.
  auto ipv6Name = [&] {
    std::string official;
    sockaddr_in6 address{};
    const int code = platform::GetAddrInfo6(text.c_str(), official, address);
    if (code != 0) {
      found.error = code;
      return false;
    }
    found.error = 0;
    found.family = AF_INET6;
    found.address6 = address;
    found.hostName = official;
    return true;
  };

  // An IPv6 literal traces over IPv6; IPv4 alone takes it for a name, as ever.
  sockaddr_in6 literal{};
  if (allowedFamily != AF_INET && platform::ParseIpv6Literal(text, literal)) {
    found.family = AF_INET6;
    found.address6 = literal;
    if (!reverseLiteral || !platform::GetNameInfo6(literal, found.hostName)) found.hostName = text;
    return found;
  }
  if (allowedFamily == AF_INET6) {
    ipv6Name();
    return found;
  }

  found.address4 = platform::inet_addr(text.c_str());
  if (found.address4 != INADDR_NONE) {
    // A text beyond what the reverse look-up takes (only possible with
    // padding such as leading zeros) is looked up by the address it gives.
    const hostent* entry = !reverseLiteral ? nullptr
                           : text.size() <= kMaxReverseLookupText
                               ? platform::ReverseLookup(text)
                               : platform::gethostbyaddr(&found.address4, sizeof found.address4, AF_INET);
    found.hostName = entry != nullptr ? std::string(entry->h_name) : text;
    return found;
  }
  const hostent* entry = platform::gethostbyname(text.c_str());
  if (entry == nullptr) {
    const std::int32_t ipv4Error = platform::WSAGetLastError();
    // A name without an IPv4 address may have an IPv6 one; if not, the
    // IPv4 look-up's failure is the one reported.
    if (allowedFamily == AF_UNSPEC && ipv6Name()) return found;
    found.error = ipv4Error;
    return found;
  }
  std::memcpy(&found.address4, entry->h_addr_list[0], sizeof found.address4);
  found.hostName = entry->h_name;
  return found;
}

void TEnhICMP::Resolve() { TakeResolution(ResolveHostText(Address, AllowedFamily, ReverseLiteral)); }

void TEnhICMP::TakeResolution(const HostResolution& found) {
  LastError = 0;
  ErrorText.clear();
  Resolved = false;
  if (found.error != 0) {
    // HostName and HostIP keep what they had.
    IPAddress = INADDR_NONE;
    LastError = found.error;
    platform::SetLastError(static_cast<std::uint32_t>(found.error));
    ErrorText = ResolveErrorText(static_cast<std::uint32_t>(LastError));
    return;
  }
  if (found.family == AF_INET6) {
    TakeIpv6(found.address6, found.hostName);
    return;
  }
  IPAddress = found.address4;
  HostName = found.hostName;
  in_addr address{};
  address.s_addr = IPAddress;
  HostIP = platform::inet_ntoa(address);
  Family = AF_INET;
  Resolved = true;
}

void TEnhICMP::TakeIpv6(const sockaddr_in6& address, const std::string& hostName) {
  LastError = 0;
  ErrorText.clear();
  Family = AF_INET6;
  IPAddress6 = address;
  IPAddress = 0;
  HostName = hostName;
  HostIP = platform::Ipv6Text(address);
  Resolved = true;
}

void TEnhICMP::TakeAddress(const IpAddress& address) {
  if (address.Family() == AF_INET6) {
    TakeIpv6(address.V6(), Address);
    return;
  }
  LastError = 0;
  ErrorText.clear();
  Family = AF_INET;
  IPAddress = address.V4();
  HostName = Address;
  HostIP = address.Text();
  Resolved = true;
}

IpAddress TEnhICMP::Destination() const {
  if (!Resolved) return {};
  return Family == AF_INET6 ? IpAddress::FromV6(IPAddress6) : IpAddress::FromV4(IPAddress);
}

IpAddress TEnhICMP::ReplyAddress() const {
  if (Family != AF_INET6) return IpAddress::FromV4(Reply.Address);
  sockaddr_in6 from{};
  from.sin6_family = AF_INET6;
  std::memcpy(&from.sin6_addr, Reply6.Address.sin6_addr, sizeof from.sin6_addr);
  return IpAddress::FromV6(from);
}

std::uint32_t TEnhICMP::ReplyRoundTripTime() const {
  return Family == AF_INET6 ? Reply6.RoundTripTime : Reply.RoundTripTime;
}

std::uint32_t TEnhICMP::ReplyStatus() const { return Family == AF_INET6 ? Reply6.Status : Reply.Status; }

std::uint32_t TEnhICMP::Ping() {
  std::uint32_t count = 0;
  // A blocking request gives up the split one waiting.
  if (!BeginRequest()) return 0;
  if (!Probe.IsEcho()) return PingPort();
  if (Family == AF_INET6) return PingIpv6();

  RequestBuffers buffers(DataSize, sizeof(platform::ICMP_ECHO_REPLY));
  platform::IP_OPTION_INFORMATION options = RequestOptions(TTL, IPFlags);
  ApplyFlow(IcmpHandle, flow4_, keep4_);
  count = IcmpSendEcho(IcmpHandle, IPAddress, buffers.payload.get(), buffers.payloadSize, &options,
                       buffers.reply.get(), buffers.replySize, Timeout);
  if (count != 0) {
    std::memcpy(&Reply, buffers.reply.get(), sizeof Reply);
  } else {
    FailWithLastError();
  }
  return count;
}

// The IPv6 twin of the request above, through the helper's IPv6 entry points
// and a handle of their own, opened by the first IPv6 request.
std::uint32_t TEnhICMP::PingIpv6() {
  if (!ReadyIpv6()) return 0;

  RequestBuffers buffers(DataSize, sizeof(platform::ICMPV6_ECHO_REPLY));
  platform::IP_OPTION_INFORMATION options = RequestOptions(TTL, IPFlags);  // Ttl: the hop limit

  ApplyFlow(Icmp6Handle, flow6_, keep6_);
  const sockaddr_in6 source = AnySource6();
  std::uint32_t count =
      Icmp6SendEcho2(Icmp6Handle, nullptr, nullptr, nullptr, &source, &IPAddress6, buffers.payload.get(),
                     buffers.payloadSize, &options, buffers.reply.get(), buffers.replySize, Timeout);
  if (count != 0) count = Icmp6ParseReplies(buffers.reply.get(), buffers.replySize);
  if (count != 0) {
    std::memcpy(&Reply6, buffers.reply.get(), sizeof Reply6);
  } else {
    FailWithLastError();
  }
  return count;
}

std::uint32_t TEnhICMP::PingPort() {
  if (!portPing_ || !(portPing_->Kind() == Probe)) {
    auto made = std::make_unique<PortPing>(IcmpLibrary, Probe);
    std::lock_guard lock(cancelMutex_);
    portPing_ = std::move(made);
    if (cancelled_) portPing_->Cancel();
  }
  std::uint32_t error = 0;
  const std::uint32_t count = portPing_->Ping(Destination(), TTL, DataSize, Timeout, Reply, Reply6, error);
  if (count == 0) Fail(error);
  // The helper's own refusal has a text of its own rather than a number.
  if (count == 0 && error == platform::IP_TCP_NEEDS_NEWER_KERNEL) ErrorText = platform::UserText("StatusTexts", kTcpNeedsNewerKernelText);
  return count;
}

bool TEnhICMP::ReadyIpv6() {
  // Looked up by the first IPv6 request, so that an IPv4 echo client is built
  // exactly as it always was.
  if (!ipv6EntryPointsLooked_) {
    ipv6EntryPointsLooked_ = true;
    LookUp(IcmpLibrary, "Icmp6CreateFile", Icmp6CreateFile);
    LookUp(IcmpLibrary, "Icmp6SendEcho2", Icmp6SendEcho2);
    LookUp(IcmpLibrary, "Icmp6ParseReplies", Icmp6ParseReplies);
  }
  if (Icmp6CreateFile == nullptr || Icmp6SendEcho2 == nullptr || Icmp6ParseReplies == nullptr) {
    Fail(platform::IP_GENERAL_FAILURE);
    return false;
  }
  if (Icmp6Handle == platform::INVALID_HANDLE_VALUE) {
    const platform::HANDLE opened = Icmp6CreateFile();
    if (opened == platform::INVALID_HANDLE_VALUE) {
      FailWithLastError();
      return false;
    }
    // A cancel from another thread sees the handle, or the handle sees that
    // a cancel came before it.
    std::lock_guard lock(cancelMutex_);
    Icmp6Handle = opened;
    if (cancelled_ && IcmpCancelHandle != nullptr) IcmpCancelHandle(Icmp6Handle);
  }
  return true;
}

void TEnhICMP::FailWithLastError() { Fail(static_cast<std::uint32_t>(platform::WSAGetLastError())); }

void TEnhICMP::Fail(std::uint32_t code) {
  LastError = static_cast<std::int32_t>(code);
  ErrorText = EchoStatusText(code);
}

// What every request, blocking or split, begins with: no error yet, no split
// request waiting any more, the destination resolved (false when it cannot be).
bool TEnhICMP::BeginRequest() {
  LastError = 0;
  ErrorText.clear();
  pingHandle_ = platform::INVALID_HANDLE_VALUE;
  pingDescriptor_ = -1;
  if (!Resolved) Resolve();
  return Resolved;
}

bool TEnhICMP::CanSplitPing() {
  if (!splitEntryPointsLooked_ && IcmpLibrary != nullptr) {
    splitEntryPointsLooked_ = true;
    LookUp(IcmpLibrary, "IcmpStartEcho", IcmpStartEcho);
    LookUp(IcmpLibrary, "Icmp6StartEcho", Icmp6StartEcho);
    LookUp(IcmpLibrary, "IcmpEchoDescriptor", IcmpEchoDescriptor);
    LookUp(IcmpLibrary, "IcmpTakeEcho", IcmpTakeEcho);
  }
  return IcmpStartEcho != nullptr && Icmp6StartEcho != nullptr && IcmpEchoDescriptor != nullptr &&
         IcmpTakeEcho != nullptr;
}

bool TEnhICMP::StartPing() {
  if (!BeginRequest()) return false;
  if (!CanSplitPing()) {
    Fail(platform::IP_GENERAL_FAILURE);
    return false;
  }
  const bool v6 = Family == AF_INET6;
  if (v6 && !ReadyIpv6()) return false;

  // The payload goes out with the start; the reply buffer waits for the take.
  pingPayload_.assign(DataSize, kPayloadByte);
  pingReply_.assign(DataSize + (v6 ? sizeof(platform::ICMPV6_ECHO_REPLY) : sizeof(platform::ICMP_ECHO_REPLY)), 0);
  platform::IP_OPTION_INFORMATION options = RequestOptions(TTL, IPFlags);
  const platform::HANDLE handle = v6 ? Icmp6Handle : IcmpHandle;
  int started = 0;
  if (v6) {
    ApplyFlow(Icmp6Handle, flow6_, keep6_);
    const sockaddr_in6 source = AnySource6();
    started = Icmp6StartEcho(Icmp6Handle, &source, &IPAddress6, pingPayload_.data(), DataSize, &options);
  } else {
    ApplyFlow(IcmpHandle, flow4_, keep4_);
    started = IcmpStartEcho(IcmpHandle, IPAddress, pingPayload_.data(), DataSize, &options);
  }
  if (started == 0) {
    FailWithLastError();
    return false;
  }
  pingHandle_ = handle;
  pingDescriptor_ = IcmpEchoDescriptor(handle);
  return true;
}

int TEnhICMP::PingDescriptor() const { return pingDescriptor_; }

TEnhICMP::PingEnd TEnhICMP::TakePing(bool timedOut) {
  LastError = 0;
  ErrorText.clear();
  if (pingHandle_ == platform::INVALID_HANDLE_VALUE || IcmpTakeEcho == nullptr) {
    Fail(platform::IP_BAD_REQ);
    return PingEnd::Failed;
  }
  const bool v6 = pingHandle_ == Icmp6Handle;
  const auto replySize = static_cast<std::uint32_t>(pingReply_.size());
  std::uint32_t count = IcmpTakeEcho(pingHandle_, pingReply_.data(), replySize, timedOut ? 1 : 0);
  if (count == 0 && platform::GetLastError() == platform::IP_PENDING) return PingEnd::Waiting;
  pingHandle_ = platform::INVALID_HANDLE_VALUE;
  pingDescriptor_ = -1;
  if (v6 && count != 0) count = Icmp6ParseReplies(pingReply_.data(), replySize);
  if (count == 0) {
    FailWithLastError();
    return PingEnd::Failed;
  }
  if (v6) {
    std::memcpy(&Reply6, pingReply_.data(), sizeof Reply6);
  } else {
    std::memcpy(&Reply, pingReply_.data(), sizeof Reply);
  }
  return PingEnd::Answered;
}

void TEnhICMP::ApplyFlow(platform::HANDLE handle, std::uint32_t& applied, bool& kept) {
  if (IcmpKeepFlowIdentifier != nullptr && KeepFlowIdentifier != kept &&
      IcmpKeepFlowIdentifier(handle, KeepFlowIdentifier ? 1 : 0) != 0) {
    kept = KeepFlowIdentifier;
  }
  if (IcmpSetFlow == nullptr || Flow == applied) return;
  if (IcmpSetFlow(handle, Flow) != 0) applied = Flow;
}
