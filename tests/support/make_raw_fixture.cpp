// Writes one camera raw fixture: make_raw_fixture NAME FILE (make_raw_fixture list: the names;
// make_raw_fixture seeds DIR: the seeds of the raw_* fuzz targets in DIR/raw_TARGET).
#include <cstdio>
#include <fstream>
#include <string>

#include "raw_fixtures.h"

namespace {

// Replaces an existing file but creates no folders, so the target's folder has to be there
// beforehand.
void Write(const std::string& file, const rawfix::Bytes& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The crafted inputs, in DIR/raw_TARGET/crafted-NAME.
void WriteCrafted(const std::string& dir) {
  // The target's name is used as the folder name, so each crafted input lands beside the seeds of
  // the target it was made for.
  for (const auto& input : rawfix::CraftedInputs()) Write(dir + "/" + input.target + "/crafted-" + input.name, input.bytes);
}

// Seeds of the raw_* fuzz targets, in DIR/raw_TARGET/seed-NAME.
void WriteSeeds(const std::string& dir) {
  using namespace rawfix;
  // The container targets read headers only: the first 64 KB of the larger files do.
  auto head = [](Bytes b) {
    // Only shortens: a file of 70000 bytes becomes 65536, while a smaller one passes unchanged and
    // is not padded.
    if (b.size() > 65536) b.resize(65536);
    return b;
  };
  const char* tiff[] = {"nikon_nef_unlisted", "nikon_nef_cfa", "kodak_dcs460", "canon_tiff_eos1d"};
  for (const char* name : tiff) Write(dir + "/raw_tiff/seed-" + name, head(MakeFixture(name)));
  for (const char* name : {"canon_crw_unlisted", "canon_crw_g1"}) Write(dir + "/raw_ciff/seed-" + name, MakeFixture(name));
  Write(dir + "/raw_rollei/seed-rollei_d530", MakeFixture("rollei_d530"));
  Write(dir + "/raw_foveon/seed-sigma_sd10", MakeFoveon("SIGMA", "SIGMA SD10", 2304, 1531, false));
  for (const std::string& name : FixtureNames()) {
    const Bytes file = MakeFixture(name);
    // Larger fixtures are left out here, not cut as head does for raw_tiff, so each seed in this
    // folder is a complete file.
    if (file.size() <= 65536) Write(dir + "/raw_identify/seed-" + name, file);
  }
  const std::string load = dir + "/raw_load/seed-";
  // The grid's 16 and 64 repeat the second and fourth numbers given to LoadSeed, so the coded data
  // and the stated size have to be changed together. Most seeds below follow the same pattern.
  Write(load + "canon_compressed", LoadSeed(26, 16, 60, 64, 0, 0, EncodeCanonCompressed(MakeGrid(16, 64, 10, 1), 0, false)));
  Write(load + "jpeg_lossless", LoadSeed(27, 8, 28, 32, 0, 0, EncodeLosslessJpeg(MakeGrid(8, 32, 12, 2), 8, 32)));
  {
    // This payload has two parts: the curve block is added after padding to 20 and the coded grid
    // after padding to 40. A longer curve could outgrow the space between them and move the grid.
    Writer w(false);
    w.pad_to(20);
    w.append(NikonCurveBlock({0, 1000, 2000, 3000}, false));
    w.pad_to(40);
    w.append(EncodeNikonCompressed(MakeGrid(8, 32, 2, 3), 32, {0, 1, 2, 3}));
    Write(load + "nikon_compressed", LoadSeed(28, 8, 32, 32, 0, 160, w.bytes));
  }
  // The three planes share size and depth and differ only in the last argument, 4, 5 and 6.
  const Grid colours[3] = {MakeGrid(6, 12, 9, 4), MakeGrid(6, 12, 9, 5), MakeGrid(6, 12, 9, 6)};
  Write(load + "sigma", LoadSeed(29, 6, 12, 12, 0, 0, EncodeSigma(colours)));
  Write(load + "nikon_plain", LoadSeed(3, 8, 30, 32, 0, 0, EncodePacked12(MakeGrid(8, 32, 12, 7), false)));
  Write(load + "coolpix_e2100", LoadSeed(4, 6, 16, 16, 0, 0, EncodeCoolpixE2100(MakeGrid(6, 16, 12, 8))));
  Write(load + "coolpix_e950", LoadSeed(5, 5, 20, 20, 0, 0, EncodeCoolpixE950(MakeGrid(5, 20, 10, 9))));
  // Here the grid is 896 wide although the seed states 40, so the width must not be brought into
  // line with the neighbouring seeds without checking the encoder.
  Write(load + "powershot600", LoadSeed(1, 3, 40, 40, 0, 0, EncodePowerShot600(MakeGrid(3, 896, 10, 10))));
  Write(load + "powershot_a5", LoadSeed(2, 5, 40, 48, 0, 0, EncodePowerShotA5(MakeGrid(5, 48, 10, 11))));
  Write(load + "rollei_d530", LoadSeed(10, 8, 16, 16, 0, 0, EncodeRollei(MakeGrid(8, 16, 10, 12))));
  Write(load + "unpacked_be16", LoadSeed(14, 6, 20, 24, 0, 0, EncodeUnpacked(MakeGrid(6, 24, 16, 13), true)));
  int64_t field = 0;
  Write(load + "camedia_c", LoadSeed(19, 6, 16, 16, 0, 0, EncodeCamediaFields(MakeGrid(6, 16, 12, 14), field)));
  Write(load + "qv5700", LoadSeed(21, 3, 20, 20, 0, 0, EncodeQV5700(MakeGrid(3, 20, 10, 15))));
  Write(load + "kodak_easy", LoadSeed(24, 6, 20, 24, 0, 0, EncodeEightBit(MakeGrid(6, 24, 8, 16))));
  // The Kodak coded routines; the DC40 seed names "KODAK" "DC40" (name 8).
  Bytes dc40 = LoadSeed(30, 8, 16, 16, 0, 0, EncodeKodakDc40(MakeGrid(8, 16, 5, 17), true));
  // Changed in the finished seed, so it has to come after LoadSeed and before the write.
  dc40[6] = 8;
  Write(load + "kodak_dc40", dc40);
  Write(load + "kodak_dcr", LoadSeed(31, 4, 40, 40, 0, 1, EncodeKodak65000(MakeGrid(4, 40, 12, 18), true)));
  // Twenty blocks with four leading values each make 80 values, as many as the stated 20 by 4
  // picture has pixels. A different size needs a different block count.
  std::vector<KodakYccBlock> ycc(20);
  // The first and last values vary with the block, from 0 to 171 and from 0 to 19, so neighbouring
  // blocks are not identical.
  for (size_t i = 0; i < ycc.size(); ++i) ycc[i] = {{int(i) * 9, 300, 40, 2000}, -30, int(i)};
  Write(load + "kodak_dcr_ycc", LoadSeed(32, 4, 20, 20, 0, 0, EncodeKodakYcc(ycc, 20, 4)));
  Write(load + "kodak_dc120_jpeg", LoadSeed(33, 8, 16, 16, 0, 0, SwapPairs(EncodeJpeg(16, 4, PictureRgb(16, 4, 19)))));
  // The reader (first byte: the decode flags) and the CRW heap readers.
  for (const std::string& name : FixtureNames()) {
    Bytes file = MakeFixture(name);
    // The limit applies to the fixture itself, before the flag byte is added, so a seed can reach
    // 16001 bytes.
    if (file.size() > 16000) continue;
    // The length of the name picks the flags, which spreads both values over the fixtures and
    // gives the same choice on every run: "nikon_nef_cfa" has 13 letters and gets 0,
    // "canon_crw_g1" has 12 and gets 6. Renaming a fixture can therefore change how its seed is
    // decoded.
    file.insert(file.begin(), uint8_t(name.size() % 2 ? 0 : 6));
    Write(dir + "/raw_decode/seed-" + name, file);
  }
  WriteCrafted(dir);
  const Bytes previews = MakeCrwWithPreviews(false, EncodeJpeg(8, 8, PictureRgb(8, 8, 1)), EncodeJpeg(16, 8, PictureRgb(16, 8, 2)));
  Write(dir + "/raw_crw/seed-previews", previews);
  Write(dir + "/raw_crw/seed-previews_mm", MakeCrwWithPreviews(true, EncodeJpeg(8, 8, PictureRgb(8, 8, 3)), EncodeJpeg(16, 16, PictureRgb(16, 16, 4))));
  Write(dir + "/raw_crw/seed-canon_crw_unlisted", MakeFixture("canon_crw_unlisted"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "list") {
    for (const std::string& name : rawfix::FixtureNames()) std::printf("%s\n", name.c_str());
    return 0;
  }
  // Tested before the general case, which also takes two arguments; otherwise "seeds" would be
  // looked up as a fixture name.
  if (argc == 3 && std::string(argv[1]) == "seeds") {
    WriteSeeds(argv[2]);
    return 0;
  }
  // The exit status tells the caller what happened: 2 for wrong arguments, 1 for an exception
  // while making the fixture, 0 otherwise.
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_raw_fixture NAME FILE | make_raw_fixture list\n");
    return 2;
  }
  try {
    // The fixture is built before Write opens the file, so when MakeFixture throws, an existing
    // output file keeps its content.
    Write(argv[2], rawfix::MakeFixture(argv[1]));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
