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

#include "platform/WSocket.h"
#include "platform/WinSock.h"

namespace {

constexpr std::uint16_t kWinsockVersion = 0x0101;
constexpr std::size_t kMaxReverseLookupText = 255;
constexpr std::uint8_t kPayloadByte = 0x58;

std::mutex moduleFileNameMutex;
std::optional<std::string> moduleFileName;  // guarded by moduleFileNameMutex; unset: the default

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

TEnhICMP::TEnhICMP() {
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

  IcmpCreateFile =
      reinterpret_cast<platform::IcmpCreateFileProc>(platform::GetProcAddress(IcmpLibrary, "IcmpCreateFile"));
  IcmpCloseHandle =
      reinterpret_cast<platform::IcmpCloseHandleProc>(platform::GetProcAddress(IcmpLibrary, "IcmpCloseHandle"));
  IcmpSendEcho =
      reinterpret_cast<platform::IcmpSendEchoProc>(platform::GetProcAddress(IcmpLibrary, "IcmpSendEcho"));
  if (IcmpCreateFile == nullptr || IcmpCloseHandle == nullptr || IcmpSendEcho == nullptr) {
    Release();
    throw TICMPException("Error loading icmp.dll functions");
  }

  IcmpHandle = IcmpCreateFile();
  if (IcmpHandle == platform::INVALID_HANDLE_VALUE) {
    Release();
    throw TICMPException("Unable to get ping handle");
  }
}

TEnhICMP::~TEnhICMP() { Release(); }

// Releases, in the order of destruction, whatever has been acquired so far.
void TEnhICMP::Release() noexcept {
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
  }
  if (winsockStarted_) {
    platform::WSACleanup();
    winsockStarted_ = false;
  }
}

void TEnhICMP::SetAddress(const std::string& text) {
  if (text == Address) return;
  Address = text;
  Resolved = false;
}

void TEnhICMP::Resolve() {
  LastError = 0;
  ErrorText.clear();
  Resolved = false;

  IPAddress = platform::inet_addr(Address.c_str());
  if (IPAddress != INADDR_NONE) {
    // A text beyond what the reverse look-up takes (only possible with
    // padding such as leading zeros) is looked up by the address it gives.
    const hostent* entry = Address.size() <= kMaxReverseLookupText
                               ? platform::ReverseLookup(Address)
                               : platform::gethostbyaddr(&IPAddress, sizeof IPAddress, AF_INET);
    HostName = entry != nullptr ? std::string(entry->h_name) : Address;
  } else {
    const hostent* entry = platform::gethostbyname(Address.c_str());
    if (entry == nullptr) {
      LastError = platform::WSAGetLastError();
      ErrorText = ResolveErrorText(static_cast<std::uint32_t>(LastError));
      return;
    }
    std::memcpy(&IPAddress, entry->h_addr_list[0], sizeof IPAddress);
    HostName = entry->h_name;
  }
  in_addr address{};
  address.s_addr = IPAddress;
  HostIP = platform::inet_ntoa(address);
  Resolved = true;
}

void TEnhICMP::TakeAddress(std::uint32_t address) {
  LastError = 0;
  ErrorText.clear();
  IPAddress = address;
  HostName = Address;
  in_addr dotted{};
  dotted.s_addr = address;
  HostIP = platform::inet_ntoa(dotted);
  Resolved = true;
}

std::uint32_t TEnhICMP::Ping() {
  std::uint32_t count = 0;
  LastError = 0;
  ErrorText.clear();

  if (!Resolved) {
    Resolve();
    if (!Resolved) return 0;
  }

  // Both buffers live only for this request; the reply buffer goes first.
  const std::uint16_t payloadSize = DataSize;
  const std::uint32_t replySize = std::uint32_t{payloadSize} + sizeof(platform::ICMP_ECHO_REPLY);
  auto payload = std::make_unique<unsigned char[]>(payloadSize);
  auto replyBuffer = std::make_unique<unsigned char[]>(replySize);
  std::memset(payload.get(), kPayloadByte, payloadSize);
  std::memset(replyBuffer.get(), 0, replySize);

  platform::IP_OPTION_INFORMATION options{};
  options.Ttl = TTL;
  options.Tos = 0;
  options.Flags = IPFlags;
  options.OptionsSize = 0;
  options.OptionsData = 0;

  count = IcmpSendEcho(IcmpHandle, IPAddress, payload.get(), payloadSize, &options, replyBuffer.get(), replySize,
                       Timeout);
  if (count != 0) {
    std::memcpy(&Reply, replyBuffer.get(), sizeof Reply);
  } else {
    LastError = platform::WSAGetLastError();
    ErrorText = EchoStatusText(static_cast<std::uint32_t>(LastError));
  }
  return count;
}
