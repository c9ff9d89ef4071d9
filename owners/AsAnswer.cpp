/*
 * Builds the bracketed ending of a hop line; a Found answer without any AS number falls through to
 * the unknown form.
 */
#include "owners/AsAnswer.h"

namespace asinfo {

std::string HopSuffix(const AsAnswer& answer) {
  switch (answer.kind) {
    case AsAnswer::Kind::Found:
      if (answer.asns.empty()) break;
      return " [AS" + std::to_string(answer.asns.front()) + (answer.name.empty() ? "" : " " + answer.name) + "]";
    case AsAnswer::Kind::Private:
      return " [private]";
    case AsAnswer::Kind::Unknown:
      break;
  }
  return " [AS?]";
}

}  // namespace asinfo
