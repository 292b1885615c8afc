// The acquisition device layer: what the built-in layer answers and how another is installed.
#include "imaging/io/acquisition.h"

#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"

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
