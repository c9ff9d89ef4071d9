/*
 * Looks texts up through one process-wide catalogue pointer, with the source text as fallback, and
 * fills numbered places in a text.
 */
#include "platform/UserText.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<Catalogue> catalogueInUse{nullptr};

}  // namespace

void UseCatalogue(Catalogue catalogue) { catalogueInUse.store(catalogue, std::memory_order_release); }

std::string UserText(const char* context, const char* source) {
  // Loaded once, so the test and the call use the same pointer even if another thread replaces it.
  if (Catalogue catalogue = catalogueInUse.load(std::memory_order_acquire)) {
    std::string text = catalogue(context, source);
    if (!text.empty()) return text;
  }
  return source;
}

std::string Filled(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '%' && next >= '1' && next <= '9') {
      const auto index = static_cast<std::size_t>(next - '1');
      // With two values, %3 stays as written; inserted values are not scanned again.
      if (index < values.size()) {
        out += values.begin()[index];
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace platform
