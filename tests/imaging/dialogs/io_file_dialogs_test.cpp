// The I/O component's open and save dialogs.
#include <gtest/gtest.h>

#include "imaging/dialogs/save_dialog.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/stream.h"
#include "tests/imaging/dialogs/file_dialog_test_support.h"

namespace {

// Runs the I/O component's open and save dialogs modally and checks the path they return and what
// they leave in its parameters. Scripts queued with WhenDialogUp act while the call blocks, and
// find the dialog among the components that the I/O component owns. ParamsBytes turns all streamed
// parameters into one string, so that before and after can be compared at once.
std::string ParamsBytes(TIOParamsVals& params) {
  TMemoryStream stream;
  params.SaveToStream(stream);
  return {static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.GetSize())};
}

// Returns the first owned component of type T, or null. It has to be called from the script, while
// the dialog still exists.
template <typename T>
T* FindOwned(TComponent& owner) {
  for (int32_t i = 0; i < owner.ComponentCount(); ++i)
    if (auto* found = dynamic_cast<T*>(owner.Components(i))) return found;
  return nullptr;
}

}  // namespace

TEST(IOFileDialogs, CancelReturnsNothingAndKeepsTheParameters) {
  TDialogFolder folder;
  folder.Copy("dialogs/half_red_blue.png");
  TKelvoraIO io;
  // Differs from the default of 80, so a reset to defaults would show as a change too.
  io.Params().JPEG_Quality = 42;
  const std::string before = ParamsBytes(io.Params());
  for (bool save : {false, true}) {
    WhenDialogUp([&](TKVFileDialogWindow& window) {
      SelectFile(window, "half_red_blue.png");
      if (save) window.findChild<QComboBox*>("typeCombo")->setCurrentIndex(2);  // JPEG: writes the file type
      ClickButton(window, "cancelButton");
    });
    const std::string chosen = save ? io.ExecuteSaveDialog(folder.path.string(), "", false, 1, "")
                                    : io.ExecuteOpenDialog(folder.path.string(), "", false, 1, "");
    EXPECT_EQ(chosen, "");
    EXPECT_EQ(ParamsBytes(io.Params()), before) << (save ? "save" : "open");
  }
  // The component owns a dialog only for the length of a call, so none may be left over.
  EXPECT_EQ(io.ComponentCount(), 0);
}

TEST(IOFileDialogs, OpenSetsTheImageIndexesToTheChosenFrame) {
  TDialogFolder folder;
  folder.Copy("dialogs/five_frames.gif");
  TKelvoraIO io;
  WhenDialogUp([&](TKVFileDialogWindow& window) {
    SelectFile(window, "five_frames.gif");
    auto* dialog = FindOwned<TOpenKelvoraDialog>(io);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetPreviewBorderStyle(), kvpsCropShadow);
    EXPECT_TRUE(dialog->Options.Contains(ofEnableSizing));
    // Three presses from frame 0 reach index 3, which is within the five frames.
    PressKeys(dialog->KelvoraMView, Qt::Key_Down, 3);
    ClickButton(window, "okButton");
  });
  const std::string chosen = io.ExecuteOpenDialog(folder.path.string(), "", false, 0, "");
  EXPECT_EQ(chosen, (folder.path / "five_frames.gif").string());
  const TIOParamsVals& params = io.Params();
  // The chosen index goes to every format's field, not only to that of the GIF that was opened.
  for (int32_t index : {params.ImageIndex, params.GIF_ImageIndex, params.TIFF_ImageIndex, params.DCX_ImageIndex,
                        params.ICO_ImageIndex, params.CUR_ImageIndex})
    EXPECT_EQ(index, 3);
}

TEST(IOFileDialogs, SaveAttachesTheComponentAndCompletesTheName) {
  TDialogFolder folder;
  TKelvoraIO io;
  TComponent* attached = nullptr;
  WhenDialogUp([&](TKVFileDialogWindow& window) {
    // Read while the dialog is up. Only the pointer value is compared later, so nothing is used
    // after the dialog is gone.
    attached = FindOwned<TSaveKelvoraDialog>(io)->GetAttachedKelvoraIO();
    window.SetFileSpec("shot");
    ClickButton(window, "okButton");
  });
  const std::string chosen = io.ExecuteSaveDialog(folder.path.string(), "", false, 7, "");
  EXPECT_EQ(attached, &io);
  // The name was typed without an extension, and the dialog added .png for the type passed as 7.
  EXPECT_EQ(chosen, (folder.path / "shot.png").string());
  EXPECT_EQ(io.Params().ImageIndex, 0);
}
