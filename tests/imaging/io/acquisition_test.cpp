// The acquisition device layer: what the built-in layer answers and how another is installed.
#include "imaging/io/acquisition.h"

#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "io_test_support.h"
#include "tool_run.h"

namespace {

struct TCountingLayer : TKVAcquisition {
  int* calls;
  explicit TCountingLayer(int* c) : calls(c) {}
  bool SelectImageSource(QWidget*, std::string& name) override {
    ++*calls;
    name = "Flatbed";
    return true;
  }
};

// One page of 20 x 10 at 150 dpi, or none.
struct TOnePageLayer : TKVAcquisition {
  bool arrives;
  explicit TOnePageLayer(bool a) : arrives(a) {}
  bool AcquireImage(TKVBitmap* bitmap, TIOParamsVals* params, TKVTWainParams&, TProgressRec&, QWidget*,
                    bool) override {
    if (!arrives) return false;
    bitmap->Allocate(20, 10, kv24RGB);
    bitmap->Fill(0x808080);
    params->SetDpiX(150);
    params->SetDpiY(150);
    return true;
  }
};

}  // namespace

TEST(Acquisition, BuiltInLayerWithoutSourcesAcquiresNothing) {
  KVSetAcquisition(nullptr);
  TKVAcquisition& layer = KVAcquisition();
  std::string name = "unchanged";
  EXPECT_FALSE(layer.SelectImageSource(nullptr, name));
  EXPECT_EQ(name, "");
  TKVTWainParams params;
  TProgressRec progress;
  int pages = 0;
  const TKVMultiCallBack onPage = [&](TKVBitmap*, TIOParamsVals*&) { ++pages; };
  EXPECT_FALSE(layer.Acquire(params, progress, nullptr, false, onPage));
  EXPECT_EQ(layer.AcquireOpen(params, nullptr, false, onPage, [] {}), nullptr);
  layer.AcquireClose(nullptr);
  std::unique_ptr<TKVWia> wia = layer.CreateWia();
  ASSERT_NE(wia, nullptr);
  EXPECT_FALSE(wia->ConnectToUsingDialog());
  EXPECT_FALSE(wia->SetDeviceProperty(WIA_DPS_PAGES, 0));
  wia->OnPage = onPage;
  EXPECT_FALSE(wia->Transfer(true));
  EXPECT_EQ(pages, 0);
}

TEST(Acquisition, InstalledLayerServesUntilReset) {
  int calls = 0;
  KVSetAcquisition(std::make_unique<TCountingLayer>(&calls));
  std::string name;
  EXPECT_TRUE(KVAcquisition().SelectImageSource(nullptr, name));
  EXPECT_EQ(name, "Flatbed");
  KVSetAcquisition(nullptr);
  EXPECT_FALSE(KVAcquisition().SelectImageSource(nullptr, name));
  EXPECT_EQ(calls, 1);
}

// A scanned page starts from default parameters: nothing of the photo shown before is written
// with it. A scan that brings no page leaves the photo's fields for its own save.
TEST(Acquisition, APageTakesNothingOfTheFileShownBefore) {
  for (const bool arrives : {true, false}) {
    SCOPED_TRACE(arrives ? "a page" : "no page");
    KVSetAcquisition(std::make_unique<TOnePageLayer>(arrives));
    TKelvoraIO io;
    io.GetKVBitmap()->Allocate(8, 8, kv24RGB);
    PutFieldsOfAShownFile(io.Params());
    EXPECT_EQ(io.Acquire(kvaTWain), arrives);
    KVSetAcquisition(nullptr);
    if (!arrives) {
      EXPECT_EQ(FieldsOfAShownFileLeft(io.Params()), " EXIF orientation compression frame position text");
      continue;
    }
    EXPECT_EQ(FieldsOfAShownFileLeft(io.Params()), "");
    EXPECT_EQ(io.Params().DpiX, 150);
    const std::string file = TempFile("scanned.jpg");
    io.SaveToFile(file);
    const std::string exif = RunTool("exiftool -a -s '" + file + "'");
    EXPECT_EQ(exif.find("ProbeMake"), std::string::npos) << exif;
    EXPECT_EQ(exif.find("Orientation"), std::string::npos) << exif;
  }
  // A page of a source left open: each one as it comes.
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(8, 8, kv24RGB);
  PutFieldsOfAShownFile(io.Params());
  TKVBitmap page(20, 10, kv24RGB);
  TIOParamsVals* pageParams = nullptr;
  io.TWMultiCallBack(&page, pageParams);
  EXPECT_EQ(pageParams, &io.Params());
  EXPECT_EQ(FieldsOfAShownFileLeft(io.Params()), "");
}
