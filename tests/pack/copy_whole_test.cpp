// Messages larger than the run's buffers are copied whole, in pieces; those that fit go
// over in one write. A small message after a big one comes out clean.
#include <gtest/gtest.h>

#include <algorithm>

#include "pack_rig.h"

namespace zavik::testing {
namespace {

using pack::MessageBuffers;
using pack::PackOutcome;

TEST(CopyWhole, TextAndControlOfAnySizeArriveByteForByte) {
  struct Case {
    const char* what;
    size_t text, control;
    size_t longest_read;
    bool in_pieces;
  };
  const Case cases[] = {
      {"both at the buffer sizes", MessageBuffers::kTextSize, MessageBuffers::kControlSize, SIZE_MAX, false},
      {"no text, no control", 0, 0, SIZE_MAX, false},
      {"text one byte over", MessageBuffers::kTextSize + 1, 0, SIZE_MAX, true},
      {"control one byte over", 10, MessageBuffers::kControlSize + 1, SIZE_MAX, true},
      {"1 MiB of text, 100 KiB of control", 1 << 20, 100 << 10, SIZE_MAX, true},
      {"short reads", 1 << 20, 100 << 10, 100000, true},
      {"a text that fits, read short", 200000, 1000, 70000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PassRig rig;
    FakeMessage& big = rig.add(1, true);
    // No reply links, so that the header goes over byte for byte (links: pack_pass_test).
    std::fill(big.header.bytes.begin() + 174, big.header.bytes.begin() + 214, uint8_t(0));
    big.text = pattern_bytes(c.text, 1);
    big.control = pattern_bytes(c.control, 2);
    big.longest_read = c.longest_read;
    FakeMessage& small = rig.add(2, true);
    small.control = kSmallControl;
    small.text = kSmallText;

    ASSERT_EQ(rig.run().kind, PackOutcome::packed);
    const FakeBase& temp = *rig.library.base(PassRig::kTempPath);
    ASSERT_EQ(temp.messages.size(), 2u);
    const FakeMessage& big_copy = temp.messages.at(1);
    EXPECT_TRUE(big_copy.finished);
    EXPECT_EQ(big_copy.header.bytes, big.header.bytes);
    EXPECT_EQ(big_copy.text.size(), big.text.size());
    EXPECT_TRUE(big_copy.text == big.text) << "text differs";
    EXPECT_EQ(big_copy.control.size(), big.control.size());
    EXPECT_TRUE(big_copy.control == big.control) << "control differs";
    EXPECT_EQ(big_copy.in_pieces, c.in_pieces);
    EXPECT_EQ(big_copy.whole_writes, c.in_pieces ? 0 : 1);

    const FakeMessage& small_copy = temp.messages.at(2);
    EXPECT_TRUE(small_copy.finished);
    EXPECT_EQ(small_copy.whole_writes, 1);
    EXPECT_EQ(small_copy.control, kSmallControl);
    EXPECT_EQ(small_copy.text, kSmallText);
    EXPECT_EQ(rig.counts.copied, 2u);
  }
}

}  // namespace
}  // namespace zavik::testing
