// IP_STATUS codes of ICMP answers and of system errors.
#include "platform/icmp/IcmpStatus.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/IcmpApi.h"

namespace {

using namespace platform;
using platform::icmp::StatusOfAnswer;
using platform::icmp::StatusOfSystemError;

// Checks two mappings to IP_STATUS codes against tables: one from the type and code of an ICMP
// answer, the other from an errno value. Each table mixes the known inputs with ones that must
// land on a fallback. An unlisted type, or an unknown code of type 11, gives IP_GENERAL_FAILURE,
// while an unknown code of type 3, such as 16 or 255, still counts as host unreachable.
TEST(StatusOfAnswer, FollowsTypeAndCode) {
  struct Case {
    std::uint8_t type, code;
    std::uint32_t status;
  };
  Case const cases[] = {
      {0, 0, IP_SUCCESS},
      {11, 0, IP_TTL_EXPIRED_TRANSIT},
      {11, 1, IP_TTL_EXPIRED_REASSEM},
      {11, 2, IP_GENERAL_FAILURE},
      {12, 0, IP_PARAM_PROBLEM},
      {12, 1, IP_PARAM_PROBLEM},
      {12, 2, IP_PARAM_PROBLEM},
      {4, 0, IP_SOURCE_QUENCH},
      {5, 0, IP_GENERAL_FAILURE},
      {8, 0, IP_GENERAL_FAILURE},
      {14, 0, IP_GENERAL_FAILURE},
      // Destination unreachable, every code.
      {3, 0, IP_DEST_NET_UNREACHABLE},
      {3, 1, IP_DEST_HOST_UNREACHABLE},
      {3, 2, IP_DEST_PROT_UNREACHABLE},
      {3, 3, IP_DEST_PORT_UNREACHABLE},
      {3, 4, IP_DEST_HOST_UNREACHABLE},
      {3, 5, IP_DEST_NET_UNREACHABLE},
      {3, 6, IP_DEST_NET_UNREACHABLE},
      {3, 7, IP_DEST_HOST_UNREACHABLE},
      {3, 8, IP_DEST_HOST_UNREACHABLE},
      {3, 9, IP_DEST_NET_UNREACHABLE},
      {3, 10, IP_DEST_HOST_UNREACHABLE},
      {3, 11, IP_DEST_NET_UNREACHABLE},
      {3, 12, IP_DEST_HOST_UNREACHABLE},
      {3, 13, IP_DEST_HOST_UNREACHABLE},
      {3, 14, IP_DEST_HOST_UNREACHABLE},
      {3, 15, IP_DEST_HOST_UNREACHABLE},
      {3, 16, IP_DEST_HOST_UNREACHABLE},
      {3, 255, IP_DEST_HOST_UNREACHABLE},
  };
  for (const Case& c : cases) {
    // The casts make the stream print numbers; a uint8_t would come out as a character.
    EXPECT_EQ(StatusOfAnswer(c.type, c.code), c.status) << "type " << int(c.type) << " code " << int(c.code);
  }
}

TEST(StatusOfSystemError, MapsWhatASendCanMeet) {
  struct Case {
    int err;
    std::uint32_t status;
  };
  // EMSGSIZE gives IP_PACKET_TOO_BIG, whereas the ICMP answer 3/4 above maps to host unreachable.
  // An errno of 0 is no success here: it falls to IP_GENERAL_FAILURE like other unmapped values.
  Case const cases[] = {
      {ENETUNREACH, IP_DEST_NET_UNREACHABLE}, {EHOSTUNREACH, IP_DEST_HOST_UNREACHABLE},
      {EHOSTDOWN, IP_DEST_HOST_UNREACHABLE},  {EMSGSIZE, IP_PACKET_TOO_BIG},
      {ENOBUFS, IP_NO_RESOURCES},             {ENOMEM, IP_NO_RESOURCES},
      {EAGAIN, IP_NO_RESOURCES},              {EMFILE, IP_NO_RESOURCES},
      {EINVAL, IP_BAD_REQ},                   {EACCES, IP_BAD_DESTINATION},
      {EADDRNOTAVAIL, IP_BAD_DESTINATION},    {EPERM, IP_GENERAL_FAILURE},
      {EIO, IP_GENERAL_FAILURE},              {0, IP_GENERAL_FAILURE},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusOfSystemError(c.err), c.status) << "errno " << c.err;
}

}  // namespace
