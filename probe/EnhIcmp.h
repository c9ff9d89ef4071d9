// The echo client: resolves a host text and sends single ICMP echo requests to
// it with a chosen TTL, payload size and timeout through the ICMP helper
// library, which it loads at run time.
//
// Operations raise nothing for network or name failures: each begins by
// clearing LastError and ErrorText and leaves a code and its text there.
// Construction raises TICMPException.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Exception.h"
#include "platform/IcmpApi.h"
#include "platform/Module.h"

class TICMPException : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

class TEnhICMP {
 public:
  TEnhICMP();
  virtual ~TEnhICMP();

  TEnhICMP(const TEnhICMP&) = delete;
  TEnhICMP& operator=(const TEnhICMP&) = delete;

  void SetAddress(const std::string& text);
  void Resolve();
  // Takes `address` (network byte order), which the caller has resolved
  // already, as the outcome of a resolution of the current text, without
  // asking the name service: HostIP its dotted text, HostName the text itself.
  void TakeAddress(std::uint32_t address);
  std::uint32_t Ping();

  static std::string ResolveErrorText(std::uint32_t code);
  static std::string EchoStatusText(std::uint32_t code);

  // File name of the ICMP helper module that every echo client loads. The
  // default is the helper installed beside the program (../lib/halvoro/ from the
  // program's own folder). Set it before any echo client is created.
  static std::string ModuleFileName();
  static void SetModuleFileName(const std::string& fileName);
  static std::string DefaultModuleFileName();

  platform::HMODULE IcmpLibrary = nullptr;
  platform::IcmpCreateFileProc IcmpCreateFile = nullptr;
  platform::IcmpCloseHandleProc IcmpCloseHandle = nullptr;
  platform::IcmpSendEchoProc IcmpSendEcho = nullptr;
  platform::HANDLE IcmpHandle = platform::INVALID_HANDLE_VALUE;
  platform::ICMP_ECHO_REPLY Reply{};
  std::string Address;
  std::uint32_t IPAddress = 0;  // network byte order
  std::uint16_t DataSize = 32;
  std::uint32_t Timeout = 4000;
  std::uint8_t TTL = 64;
  std::uint8_t IPFlags = 0;
  bool Resolved = false;
  std::int32_t LastError = 0;
  std::string ErrorText;
  std::string HostName;
  std::string HostIP;

 private:
  void Release() noexcept;
  bool winsockStarted_ = false;
};
