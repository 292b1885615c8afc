// The hidden acquisition commands: TWAIN pages go into the grid and show in the preview.
#include <QMenu>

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
