/*
 * Checks the size preset list and how text typed into a field becomes a workflow setting. The
 * table puts one text at a time through withTypedField, starting from default settings, and
 * compares the whole WorkflowSettings, so a case also fails when some other field moves. Expected
 * values are built from defaults plus one edit, which keeps the cases independent of each other.
 */
#include "frontend/generation/generation_fields.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

TEST(SizePresets, InDisplayOrder) {
  const auto& p = sizePresets();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0].label, "832 x 1216 縦長 SDXL");
  EXPECT_EQ(p[1].label, "1024 x 1024 正方形 SDXL");
  EXPECT_EQ(p[4].label, "896 x 1152 縦長 バランス");
  EXPECT_EQ(std::make_pair(p[3].width, p[3].height), std::make_pair(768, 1344));
  // Index 2 is the first preset turned on its side: 832 x 1216 becomes 1216 x 832.
  EXPECT_EQ(std::make_pair(p[2].width, p[2].height), std::make_pair(1216, 832));
}

struct FieldCase {
  const char* field;
  const char* typed;
  WorkflowSettings expected;
};

// Takes a plain function pointer, which works because the lambdas in the table capture nothing. An
// empty lambda body says that the typed text must leave the settings as they were.
WorkflowSettings with(void (*edit)(WorkflowSettings&)) {
  WorkflowSettings s;
  edit(s);
  return s;
}

TEST(TypedFields, NormalisedPerField) {
  // Current values are the defaults: width 832, steps 28, cfg 6.5, seed -1.
  const FieldCase cases[] = {
      {"width", "", with([](WorkflowSettings& s) { s.width = 64; })},
      {"width", " 1000.5 ", with([](WorkflowSettings& s) { s.width = 1001; })},
      {"width", "9999", with([](WorkflowSettings& s) { s.width = 2048; })},
      {"width", "abc", with([](WorkflowSettings&) {})},
      {"width", "Infinity", with([](WorkflowSettings&) {})},
      {"height", "0x200", with([](WorkflowSettings& s) { s.height = 512; })},
      {"steps", "-3", with([](WorkflowSettings& s) { s.steps = 1; })},
      {"steps", "+12.5", with([](WorkflowSettings& s) { s.steps = 13; })},
      {"batch_size", "7", with([](WorkflowSettings& s) { s.batch_size = 4; })},
      {"generate_count", "1e1", with([](WorkflowSettings& s) { s.generate_count = 8; })},
      {"seed", "", with([](WorkflowSettings& s) { s.seed = 0; })},
      {"seed", "-5", with([](WorkflowSettings& s) { s.seed = -1; })},
      {"seed", "9007199254740991", with([](WorkflowSettings& s) { s.seed = 9007199254740991; })},
      {"seed", "99999999999999999999", with([](WorkflowSettings& s) { s.seed = 9007199254740991; })},
      {"cfg", "6.55", with([](WorkflowSettings& s) { s.cfg = 6.6; })},
      {"cfg", "25", with([](WorkflowSettings& s) { s.cfg = 20; })},
      {"cfg", " ", with([](WorkflowSettings& s) { s.cfg = 1; })},
      {"cfg", "7,5", with([](WorkflowSettings&) {})},
      // The literal rules of text::readNumberText: one sign only, a value too
      // small to represent is 0, a hex integer beyond 64 bits is still a number.
      {"steps", "+-5", with([](WorkflowSettings&) {})},
      {"width", "1e-400", with([](WorkflowSettings& s) { s.width = 64; })},
      {"cfg", "1e-400", with([](WorkflowSettings& s) { s.cfg = 1; })},
      {"seed", "0x10000000000000000", with([](WorkflowSettings& s) { s.seed = 9007199254740991; })},
      {"filename_prefix", "my file*名-1", with([](WorkflowSettings& s) { s.filename_prefix = "my_file__-1"; })},
      {"sampler_name", "x", with([](WorkflowSettings&) {})},
  };
  // Values are rounded and then held to the field's range: 1000.5 gives 1001, 1e1 gives 10 and
  // ends at 8. Blank text acts like 0 before that limit (width 64, cfg 1, seed 0), whereas text
  // that is no number keeps the current value.
  for (const FieldCase& c : cases) {
    EXPECT_EQ(withTypedField(WorkflowSettings{}, c.field, c.typed), c.expected) << c.field << " = '" << c.typed << "'";
  }
}

}  // namespace
}  // namespace varnook::frontend
