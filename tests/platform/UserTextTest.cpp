// The lookup every layer's texts go through: the catalogue's text where it
// has one, the own wording otherwise; and the filling of %1 to %9.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/UserText.h"

namespace {

struct FillCase {
  const char* text;
  std::initializer_list<std::string_view> values;
  const char* filled;
};

TEST(UserText, FilledReplacesNumberedPlaceholdersOnly) {
  const FillCase cases[] = {
      {"超过最大值 %1 次转发", {"30"}, "超过最大值 30 次转发"},
      {"%2 before %1", {"a", "b"}, "b before a"},
      {"%1 and %1", {"x"}, "x and x"},
      {"丢包% 95 % sure, 100%", {"unused"}, "丢包% 95 % sure, 100%"},
      {"%0 %a %", {"x"}, "%0 %a %"},
      {"%3 has no value", {"a", "b"}, "%3 has no value"},
      {"%1%2", {"%2", "y"}, "%2y"},  // a value is not filled again
  };
  for (const FillCase& c : cases) EXPECT_EQ(platform::Filled(c.text, c.values), c.filled) << c.text;
}

std::string TestCatalogue(const char* context, const char* source) {
  if (std::strcmp(context, "RunText") == 0 && std::strcmp(source, "追踪已完成。") == 0) return "Trace complete.";
  return {};
}

TEST(UserText, TheCatalogueInUseGivesItsTextAndTheOwnWordingStaysWhereItHasNone) {
  EXPECT_EQ(platform::UserText("RunText", "追踪已完成。"), "追踪已完成。");
  platform::UseCatalogue(TestCatalogue);
  EXPECT_EQ(platform::UserText("RunText", "追踪已完成。"), "Trace complete.");
  EXPECT_EQ(platform::UserText("Other", "追踪已完成。"), "追踪已完成。");
  EXPECT_EQ(platform::UserText("RunText", "No error"), "No error");
  platform::UseCatalogue(nullptr);
  EXPECT_EQ(platform::UserText("RunText", "追踪已完成。"), "追踪已完成。");
}

}  // namespace
