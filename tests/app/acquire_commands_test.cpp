// The hidden acquisition commands: TWAIN pages go into the grid and show in the preview.
#include <QMenu>
#include <filesystem>
#include <map>

#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/test_scan_source.h"
#include "platform/twain_source_manager.h"
#include "tests/app/window_fixture.h"

class AcquireCommands : public TAppWindowTest {};

TEST_F(AcquireCommands, TwainPagesGoIntoTheGridAndThePreviewWhileTheMenuStaysHidden) {
  auto source = std::make_shared<TTestScanSource>("test:0", "frontend-tester");
  source->feederPages = 2;
  KVRegisterScanSource(source);
  int offered = 0;
  KVSetTwainSelectDialog([&](const std::vector<std::string>&, int) {
    ++offered;
    return 0;
  });
  Run([&](TForm1& form) {
    EXPECT_TRUE(KVScanSettingsDialog());  // the program's scan dialogs are installed
    KVSetScanDialogs(nullptr, nullptr);   // pages come without them here
    EXPECT_FALSE(form.MenuOf("MAcquire")->menuAction()->isVisible());
    const int32_t before = form.KelvoraMView1->GetImageCount();
    form.MAcquireTwainClick();
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(form.KelvoraMView1->GetImageCount(), before + 2);
    EXPECT_EQ(form.ImageDraw->GetKVBitmap()->GetWidth(), 40);
    EXPECT_EQ(form.ImageDraw->GetKVBitmap()->GetHeight(), 30);
    form.MAcquireCameraClick();  // no camera: nothing changes
    EXPECT_EQ(form.KelvoraMView1->GetImageCount(), before + 2);
  });
  KVSetTwainSelectDialog(nullptr);
  KVUnregisterScanSource(source.get());
}

// An acquired page has no file: Ctrl+S after it writes nothing, and Ctrl+Z brings back no edit of
// the photo shown before.
TEST_F(AcquireCommands, AnAcquiredPageIsNeverSavedOverThePhotoShownBefore) {
  const std::string pics = root_ + "/pics";
  std::filesystem::remove_all(pics);
  std::filesystem::copy(BRELLWICK_TEST_DATA "/app", pics, std::filesystem::copy_options::recursive);
  std::ofstream(root_ + "/brellwick.ini") << "[Options]\nfirstStart=0\ncheckUpdateAtStart=0\nLast Folder=" << pics << "/\n";
  const auto contents = [&pics] {
    std::map<std::string, std::string> all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(pics))
      if (entry.is_regular_file()) all[entry.path().string()] = ReadFileText(entry.path().string());
    return all;
  };
  const std::map<std::string, std::string> before = contents();
  auto source = std::make_shared<TTestScanSource>("test:0", "frontend-tester");
  source->feederPages = 2;
  KVRegisterScanSource(source);
  KVSetTwainSelectDialog([](const std::vector<std::string>&, int) { return 0; });
  RunActiveViewer(root_ + "/brellwick", {}, &box_, [&](TForm1& form) {
    KVSetScanDialogs(nullptr, nullptr);
    ASSERT_FALSE(form.ShownFile.empty());
    form.MFlipHorClick();
    form.MAcquireTwainClick();
    EXPECT_EQ(form.ShownFile, "");
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(&form, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
  });
  KVSetTwainSelectDialog(nullptr);
  KVUnregisterScanSource(source.get());
  std::map<std::string, std::string> after = contents();
  for (auto it = after.begin(); it != after.end();) it = before.count(it->first) ? std::next(it) : after.erase(it);
  EXPECT_EQ(after, before);  // pages the grid filed may be new; every photo keeps its bytes
}
