// The prober's exports, the same in both scripted modules (each includes this
// inside its extern "C" block): each a call to the fake's own entry point.
// Not a header of its own use: it defines functions.
platform::HANDLE IcmpOpenProber(int family) { return fakeicmp::entries::OpenProber(family); }

int IcmpProberDescriptor(platform::HANDLE prober) { return fakeicmp::entries::ProberDescriptor(prober); }

int IcmpProberSend(platform::HANDLE prober, const sockaddr* destination, std::uint32_t destinationSize,
                   void* requestData, std::uint16_t requestSize, platform::IP_OPTION_INFORMATION* requestOptions,
                   std::uint32_t flow, std::uint16_t sequence, platform::ICMP_PROBE_SENT* sent) {
  return fakeicmp::entries::ProberSend(prober, destination, destinationSize, requestData, requestSize,
                                       requestOptions, flow, sequence, sent);
}

std::uint32_t IcmpProberTake(platform::HANDLE prober, void* replyBuffer, std::uint32_t replySize,
                             platform::ICMP_PROBE_ANSWER* answer) {
  return fakeicmp::entries::ProberTake(prober, replyBuffer, replySize, answer);
}
