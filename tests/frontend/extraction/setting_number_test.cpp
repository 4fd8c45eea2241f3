/*
 * Checks that readSettingNumber passes JSON numbers through, parses text, and gives nullopt for
 * booleans, null, arrays and objects.
 */
#include "frontend/extraction/setting_number.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

TEST(ReadSettingNumber, TakesJsonNumbersUnchangedAndOnlyNumbersOrStrings) {
  EXPECT_EQ(readSettingNumber(Json(8.0)), Json(8.0));
  // Json equality treats 8.0 and 8 as equal, so only this type check shows that the value stayed a
  // float.
  EXPECT_TRUE(readSettingNumber(Json(8.0))->is_number_float());
  EXPECT_EQ(readSettingNumber(Json(18446744073709551615ull)), Json(18446744073709551615ull));
  EXPECT_EQ(readSettingNumber(Json("  12 ")), Json(12));
  EXPECT_EQ(readSettingNumber(Json("")), Json(0));
  EXPECT_EQ(readSettingNumber(Json(true)), std::nullopt);
  EXPECT_EQ(readSettingNumber(Json(nullptr)), std::nullopt);
  EXPECT_EQ(readSettingNumber(Json::array({1})), std::nullopt);
  EXPECT_EQ(readSettingNumber(Json::object()), std::nullopt);
}

}  // namespace
}  // namespace varnook::frontend
