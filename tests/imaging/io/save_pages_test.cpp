// Writing one page of an icon or a DCX in its place: the other pages keep their bytes, and a
// file whose pages share data is refused before its rewrite could grow past its size.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "imaging/core/bitmap.h"
#include "imaging/core/quarter_turn.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/little_endian.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/io/kelvora_io_save_pages.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/image_view.h"
#include "io_test_support.h"
#include "platform/exceptions.h"
#include "tests/support/allocation_watch.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Made(const std::string& dir, const std::string& command, const std::string& name) {
  RunTool("convert " + command + " '" + dir + "/" + name + "'");
  return ReadFile(dir + "/" + name);
}

// An icon of count entries that all point to one PNG image.
std::vector<uint8_t> SharedEntryIcon(int32_t count, const std::vector<uint8_t>& png) {
  std::vector<uint8_t> icon(6 + 16 * size_t(count), 0);
  KVPutLe16(icon.data() + 2, 1);
  KVPutLe16(icon.data() + 4, uint32_t(count));
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* entry = icon.data() + 6 + 16 * i;
    entry[0] = entry[1] = 16;
    KVPutLe16(entry + 4, 1);
    KVPutLe16(entry + 6, 32);
    KVPutLe32(entry + 8, uint32_t(png.size()));
    KVPutLe32(entry + 12, uint32_t(icon.size()));
  }
  icon.insert(icon.end(), png.begin(), png.end());
  return icon;
}

// A DCX whose 1,023 table entries all point to one PCX page.
std::vector<uint8_t> SharedPageDCX(const std::vector<uint8_t>& pcx) {
  std::vector<uint8_t> dcx(4 + 4 * 1024, 0);
  KVPutLe32(dcx.data(), 0x3ADE68B1);
  for (int32_t i = 0; i < 1023; ++i) KVPutLe32(dcx.data() + 4 + 4 * i, uint32_t(dcx.size()));
  dcx.insert(dcx.end(), pcx.begin(), pcx.end());
  return dcx;
}

// Page 0 of the file in a view, flipped as the viewer's Ctrl+S after a flip writes it.
void LoadFlipped(TKelvoraView& view, const std::string& file) {
  view.GetKelvoraIO()->LoadFromFile(file);
  ASSERT_FALSE(view.GetKelvoraIO()->Aborting) << file;
  view.GetKelvoraProc()->Flip(fdHorizontal);
}

struct TIconImage {
  std::vector<uint8_t> entry;  // size, colours, planes and bits of its directory entry
  std::vector<uint8_t> data;
};

std::vector<TIconImage> IconImages(const std::vector<uint8_t>& icon) {
  std::vector<TIconImage> images;
  const size_t count = KVLe16(icon.data() + 4);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = icon.data() + 6 + 16 * i;
    const uint32_t bytes = KVLe32(entry + 8), offset = KVLe32(entry + 12);
    images.push_back({{entry, entry + 8}, {icon.begin() + offset, icon.begin() + offset + bytes}});
  }
  return images;
}

TEST(SavePages, PagesThatShareDataAreRefusedAndKeptAsTheyAre) {
  const std::string dir = FreshDir("save_pages_shared");
  const std::vector<uint8_t> png = Made(dir, "-size 16x16 xc:red png:", "page.png");
  const std::vector<uint8_t> pcx = Made(dir, "-size 64x64 plasma:", "page.pcx");
  const std::pair<std::string, std::vector<uint8_t>> files[] = {
      {dir + "/many.ico", SharedEntryIcon(3000, png)}, {dir + "/many.dcx", SharedPageDCX(pcx)}};
  for (const auto& [file, bytes] : files) {
    SCOPED_TRACE(file);
    WriteFile(file, bytes);
    TKelvoraView view;
    LoadFlipped(view, file);
    const size_t filesBefore = FilesIn(dir);
    TAllocationWatch watch;
    try {
      KVReplacePageOfFile(*view.GetKelvoraIO(), file, 0);
      ADD_FAILURE() << "saved";
    } catch (const Exception& refusal) {
      EXPECT_NE(std::string(refusal.what()).find(file), std::string::npos) << refusal.what();
    }
    if (watch.Available()) EXPECT_LT(watch.PeakHeld(), 50 << 20);
    EXPECT_TRUE(view.GetKelvoraIO()->Aborting);
    EXPECT_EQ(ReadFile(file), bytes);
    EXPECT_EQ(FilesIn(dir), filesBefore);
  }
}

// An icon of a PNG image and 4-, 8- and 32-bit images, made by the tools: the image replaced is
// written at its own depth (PNG stays PNG), every other keeps its entry and bytes.
TEST(SavePages, AnIconKeepsEveryOtherImageByteForByte) {
  const std::string dir = FreshDir("save_pages_icon");
  Made(dir, "-size 48x48 xc:none -fill red -draw 'circle 18,24 18,6'", "a48.png");
  Made(dir, "-size 16x16 xc:white -fill blue -draw 'rectangle 2,2 7,12' -colors 8", "b16.png");
  Made(dir, "-size 32x32 gradient:yellow-green -colors 200", "c32.png");
  Made(dir, "-size 256x256 gradient:red-blue", "d256.png");
  const std::string parts[] = {"-b 32 " + dir + "/a48.png", "-b 4 " + dir + "/b16.png", "-b 8 " + dir + "/c32.png",
                               "-r " + dir + "/d256.png"};
  const std::pair<const char*, std::vector<int>> orders[] = {
      {"32-bit first", {0, 1, 2, 3}}, {"PNG first", {3, 1, 0, 2}}, {"8-bit first", {2, 0, 1, 3}}, {"4-bit first", {1, 3, 2, 0}}};
  for (const auto& [name, order] : orders) {
    SCOPED_TRACE(name);
    const std::string original = dir + "/original.ico", file = dir + "/icon.ico";
    std::string command = "icotool -c -o " + original;
    for (int part : order) command += " " + parts[part];
    RunTool(command);
    ASSERT_EQ(RunTool("icotool -l " + original + " | wc -l"), "4\n") << RunTool("icotool -l " + original);
    fs::copy_file(original, file, fs::copy_options::overwrite_existing);
    TKelvoraView view;
    LoadFlipped(view, file);
    EXPECT_TRUE(KVReplacePageOfFile(*view.GetKelvoraIO(), file, 0));
    const std::vector<TIconImage> before = IconImages(ReadFile(original)), after = IconImages(ReadFile(file));
    ASSERT_EQ(after.size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
      EXPECT_EQ(after[i].entry, before[i].entry) << i;
      EXPECT_EQ(after[i].data, before[i].data) << i;
    }
    const bool png = std::memcmp(before[0].data.data(), "\x89PNG", 4) == 0;
    EXPECT_EQ(std::memcmp(after[0].data.data(), "\x89PNG", 4) == 0, png);
    EXPECT_EQ(after[0].entry, before[0].entry);  // size and depth stay
    RunTool("convert '" + original + "[0]' -flop " + dir + "/flopped.png");
    EXPECT_EQ(RunTool("compare -metric AE '" + file + "[0]' " + dir + "/flopped.png null:"), "0");
    EXPECT_EQ(RunTool("icotool -l " + file + " | wc -l"), "4\n");
  }
}

// A picture grown past 256 pixels on a side is written back as a PNG entry whose directory says 0
// for that side: a bitmap entry's size cannot be told past 256, and a byte of 300 reads as 44.
TEST(SavePages, AnIconImagePast256PixelsIsWrittenAsPng) {
  const std::string dir = FreshDir("save_pages_big_icon");
  Made(dir, "-size 48x48 gradient:red-blue", "a48.png");
  Made(dir, "-size 16x16 xc:green", "b16.png");
  RunTool("icotool -c -b 32 -o " + dir + "/one.ico " + dir + "/a48.png");
  RunTool("icotool -c -b 32 -o " + dir + "/two.ico " + dir + "/a48.png " + dir + "/b16.png");
  for (const char* name : {"one.ico", "two.ico"})
    for (const TSize size : {TSize{300, 150}, TSize{40, 257}}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(size.cx) + "x" + std::to_string(size.cy));
      const std::string file = dir + "/" + name;
      TKelvoraView view;
      view.GetKelvoraIO()->LoadFromFile(file);
      ASSERT_FALSE(view.GetKelvoraIO()->Aborting);
      view.GetKelvoraProc()->Resample(size.cx, size.cy, rfNone);
      TKelvoraIO reference;
      reference.GetKVBitmap()->Assign(view.GetKVBitmap());
      reference.SaveToFile(dir + "/reference.png");
      if (std::string(name) == "one.ico")
        view.GetKelvoraIO()->SaveToFile(file);
      else
        EXPECT_TRUE(KVReplacePageOfFile(*view.GetKelvoraIO(), file, 0));
      ASSERT_FALSE(view.GetKelvoraIO()->Aborting);
      const std::vector<TIconImage> after = IconImages(ReadFile(file));
      ASSERT_FALSE(after.empty());
      EXPECT_EQ(std::memcmp(after[0].data.data(), "\x89PNG", 4), 0);
      EXPECT_EQ(after[0].entry[0], size.cx < 256 ? size.cx : 0);
      EXPECT_EQ(after[0].entry[1], size.cy < 256 ? size.cy : 0);
      EXPECT_EQ(RunTool("identify -format '%w %h' '" + file + "[0]'"),
                std::to_string(size.cx) + " " + std::to_string(size.cy));
      EXPECT_EQ(RunTool("compare -metric AE '" + file + "[0]' " + dir + "/reference.png null:"), "0");
    }
}

// The flips and quarter turns of the viewer's commands, with the tool's option doing the same.
struct TTurnCase {
  const char* name;
  TKVQuarterTurn turn;
  std::function<void(TKelvoraProc&)> edit;
  const char* tool;
};

const TTurnCase kTurns[] = {
    {"flip left-right", {{-1, 0, 0, 1}}, [](TKelvoraProc& p) { p.Flip(fdHorizontal); }, "-flop"},
    {"flip top-bottom", {{1, 0, 0, -1}}, [](TKelvoraProc& p) { p.Flip(fdVertical); }, "-flip"},
    {"clockwise", {{0, -1, 1, 0}}, [](TKelvoraProc& p) { p.Rotate(-90, true, kvrBilinear, -1); }, "-rotate 90"},
    {"counter-clockwise", {{0, 1, -1, 0}}, [](TKelvoraProc& p) { p.Rotate(90, true, kvrBilinear, -1); },
     "-rotate -90"},
};

// Differing pixels (alpha included) of each composed frame of two animations, as the tool
// composes them; "frames" when their counts differ.
std::string ComposedDifferences(const std::string& dir, const std::string& a, const std::string& b) {
  RunTool("rm -f " + dir + "/ca-*.png " + dir + "/cb-*.png");
  RunTool("convert '" + a + "' -coalesce " + dir + "/ca-%03d.png");
  RunTool("convert '" + b + "' -coalesce " + dir + "/cb-%03d.png");
  if (FilesIn(dir) < 2) return "none";
  std::string out;
  for (int i = 0;; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.png", i);
    const bool hasA = fs::exists(dir + "/ca-" + name), hasB = fs::exists(dir + "/cb-" + name);
    if (hasA != hasB) return out + " frames";
    if (!hasA) return out;
    out += " " + RunTool("compare -metric AE " + dir + "/ca-" + name + " " + dir + "/cb-" + name + " null:");
  }
}

// Animations made by the tools whose later frames draw over the first.
std::vector<std::string> DeltaAnimations(const std::string& dir) {
  // Optimised deltas of a non-square picture.
  RunTool("convert -size 60x40 gradient:red-blue -fill white -draw 'rectangle 2,2 12,9' '(' -clone 0 -fill yellow "
          "-draw 'circle 40,20 45,20' ')' '(' -clone 1 -fill black -draw 'rectangle 30,25 55,35' ')' -delay 10 "
          "-loop 0 -layers optimize " + dir + "/deltas.gif");
  // Transparent sprites at offsets, kept, cleared to the background and restored.
  RunTool("convert -size 14x9 xc:none -fill green -draw 'circle 7,4 7,1' " + dir + "/sprite.png");
  RunTool("convert -dispose none -size 50x30 gradient:orange-purple -fill white -draw 'rectangle 1,1 6,4' "
          "-dispose previous -page +5+3 " + dir + "/sprite.png -dispose background -page +30+15 " + dir +
          "/sprite.png -dispose none -page +20+8 " + dir + "/sprite.png -loop 0 " + dir + "/sprites.gif");
  // A longer animation of a moving disc, optimised into small frames with transparency.
  std::string frames;
  for (int i = 0; i < 12; ++i)
    frames += " '(' -clone 0 -fill '#20c040' -draw 'circle " + std::to_string(10 + 6 * i) + "," +
              std::to_string(12 + 3 * i) + " " + std::to_string(18 + 6 * i) + "," + std::to_string(12 + 3 * i) + "' ')'";
  RunTool("convert -seed 7 -size 90x70 plasma:fractal -colors 64" + frames + " -delete 0 -delay 5 -loop 0 "
          "-layers optimize " + dir + "/disc.gif");
  return {dir + "/deltas.gif", dir + "/sprites.gif", dir + "/disc.gif"};
}

// Animations whose later frames draw over the first (optimised deltas, transparent sprites with
// every disposal, a longer optimised animation), flipped or turned and saved as frame 0: every
// composed frame of the file is the original's composed frame turned, as the tool composes
// both, and the viewer's own composition of the last frame agrees.
TEST(SavePages, AFlipOrTurnOfAnAnimationReachesEveryFrame) {
  const std::string dir = FreshDir("save_pages_turns");
  const std::vector<std::string> files = DeltaAnimations(dir);
  for (const std::string& original : files) {
    ASSERT_GT(EnumGIFIm(original), 2) << original << ": " << RunTool("identify " + original);
    EXPECT_FALSE(_GIFLaterFramesStandAlone(ReadFile(original), DefGIF_LZWDECOMPFUNC)) << original;
    for (const TTurnCase& c : kTurns) {
      SCOPED_TRACE(original + ", " + c.name);
      const std::string file = dir + "/anim.gif", work = dir + "/frames";
      fs::copy_file(original, file, fs::copy_options::overwrite_existing);
      TKelvoraView view;
      view.GetKelvoraIO()->LoadFromFile(file);
      ASSERT_FALSE(view.GetKelvoraIO()->Aborting);
      c.edit(*view.GetKelvoraProc());
      EXPECT_TRUE(KVReplacePageOfFile(*view.GetKelvoraIO(), file, 0, c.turn));
      RunTool("convert '" + original + "' -coalesce " + c.tool + " " + dir + "/expected.gif");
      fs::remove_all(work);
      fs::create_directories(work);
      const std::string differences = ComposedDifferences(work, file, dir + "/expected.gif");
      EXPECT_EQ(differences.find_first_not_of(" 0"), std::string::npos) << differences;
      // The viewer's composition of the last frame.
      const int32_t frames = EnumGIFIm(file);
      EXPECT_EQ(frames, EnumGIFIm(original));
      TKelvoraIO last;
      last.Params().GIF_ImageIndex = frames - 1;
      last.LoadFromFile(file);
      ASSERT_FALSE(last.Aborting);
      TKelvoraIO picture;  // written whole, whatever depth the last frame's table had
      picture.GetKVBitmap()->Assign(last.GetKVBitmap());
      picture.SaveToFile(dir + "/last.png");
      RunTool("convert '" + original + "' -coalesce " + c.tool + " " + dir + "/all.png");
      EXPECT_EQ(RunTool("compare -metric AE " + dir + "/last.png " + dir + "/all-" + std::to_string(frames - 1) +
                        ".png null:"),
                "0");
      RunTool("rm -f " + dir + "/all-*.png");
    }
  }
}

// Any other change of the first frame of such an animation is refused with a message, and the
// file keeps its bytes: a resize, a crop, a pixel edit, and a flip along with a pixel edit.
TEST(SavePages, OtherChangesOfAnAnimationsFirstFrameAreRefused) {
  const std::string dir = FreshDir("save_pages_refused"), file = dir + "/anim.gif";
  const std::string original = DeltaAnimations(dir)[0];
  const std::pair<const char*, std::function<void(TKelvoraProc&)>> edits[] = {
      {"resize", [](TKelvoraProc& p) { p.Resample(50, 50, rfFastLinear); }},
      {"crop", [](TKelvoraProc& p) { p.Crop(10, 10, 80, 80); }},
      {"brightness", [](TKelvoraProc& p) { p.AdjustBrightnessContrastSaturation(40, 0, 0); }},
      {"flip and brightness",
       [](TKelvoraProc& p) {
         p.Flip(fdHorizontal);
         p.AdjustBrightnessContrastSaturation(40, 0, 0);
       }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    fs::copy_file(original, file, fs::copy_options::overwrite_existing);
    const std::vector<uint8_t> before = ReadFile(file);
    TKelvoraView view;
    view.GetKelvoraIO()->LoadFromFile(file);
    ASSERT_FALSE(view.GetKelvoraIO()->Aborting);
    edit(*view.GetKelvoraProc());
    const TKVQuarterTurn flip{{-1, 0, 0, 1}};
    try {
      KVReplacePageOfFile(*view.GetKelvoraIO(), file, 0, std::string(name).find("flip") == 0 ? flip : TKVQuarterTurn{});
      ADD_FAILURE() << "saved";
    } catch (const Exception& refusal) {
      EXPECT_NE(std::string(refusal.what()).find("Only the first frame of " + file + " would change"),
                std::string::npos)
          << refusal.what();
    }
    EXPECT_TRUE(view.GetKelvoraIO()->Aborting);
    EXPECT_EQ(ReadFile(file), before);
  }
}

}  // namespace
