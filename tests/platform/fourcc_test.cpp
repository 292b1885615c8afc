/*
 * Checks how text is packed into four-character codes, mostly at compile time.
 */
#include <gtest/gtest.h>
#include <cstring>

#include "imaging/core/engines/video_formats.h"
#include "platform/fourcc.h"

static_assert(mmioFOURCC("AVI ") == 0x20495641);
// Missing characters are filled with spaces (0x20), which end up in the high bytes.
static_assert(mmioFOURCC("AV") == 0x20205641);
static_assert(mmioFOURCC("") == 0x20202020);
static_assert(mmioFOURCC("YUY2 and more") == 0x32595559);
static_assert(KVFourCC("YUY2") == mmioFOURCC("YUY2"));

TEST(FourCC, FirstCharacterInTheLowestByte) {
  const uint32_t code = mmioFOURCC("RIFF");
  EXPECT_EQ(std::memcmp(&code, "RIFF", 4), 0);
}
