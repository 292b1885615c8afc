// The save-image dialog: the open dialog's pane plus the Advanced button and extension handling.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "imaging/dialogs/open_dialog.h"
#include "imaging/io/format_registry.h"

class TKelvoraMIO;
class TTimer;

// "dir.x/photo.png" of "dir.x/photo" and ".png": only the last component's extension changes.
std::string KVReplaceExtension(const std::string& name, const std::string& extension);

enum TKVSaveDlgOptItem : uint8_t { sdShowPreview, sdShowAdvanced };
using TKVSaveDlgOpt = TSet<TKVSaveDlgOptItem>;

class TSaveKelvoraDialog : public TOpenKelvoraDialog {
public:
  explicit TSaveKelvoraDialog(TComponent* owner = nullptr);
  ~TSaveKelvoraDialog() override;

  bool Execute() override;
  // Accepts a TKelvoraIO, a TKelvoraView, a TKelvoraMIO or a TKelvoraMView; anything else leaves
  // the attachment unchanged.
  void SetAttachedKelvoraIO(TComponent* component);
  TComponent* GetAttachedKelvoraIO() const { return attached_; }
  // Puts the current entry's extension on the name in the name box.
  virtual void SetFileNameExt();
  void EnableDisableAdvanced();
  void GetAdvancedType(TPreviewParams& pages, int32_t& fileType) const;
  void DoAdvanced();
  const TTimer& WatchTimer() const { return *timer_; }

  TKVSaveDlgOpt ExOptions{sdShowPreview, sdShowAdvanced};

protected:
  void Notification(TComponent* component, TOperation operation) override;
  void DoTypeChange() override;
  void DoClose() override;

private:
  std::vector<TIOParamsVals*> AttachedParams() const;
  // The multi-image component of the attachment, when it is one or a grid.
  TKelvoraMIO* AttachedMIO() const;

  TComponent* attached_ = nullptr;
  std::vector<std::unique_ptr<TIOParamsVals>> savedParams_;  // copies taken by Execute
  TTimer* timer_ = nullptr;
};
