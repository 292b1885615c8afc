// The tray icon component: an icon in the desktop's notification area with a tip, clicks, a
// popup menu, and an owner form that can close or minimise into the tray.
#pragma once
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/image_list.h"
#include "platform/key_codes.h"
#include "platform/popup_menu.h"
#include "shell/st_component.h"

class QMenu;
class QWidget;
class TTimer;

// Where the icon is shown; replaceable for tests.
class ITrayBackend {
public:
  enum TActivation { Trigger, DoubleClick, MiddleClick, Context };
  virtual ~ITrayBackend() = default;
  // NIM_ADD, NIM_MODIFY, NIM_DELETE; false when the desktop has no tray.
  virtual bool Add(const QIcon& icon, const std::string& tip, bool showTip) = 0;
  virtual bool Modify(const QIcon& icon, const std::string& tip, bool showTip) = 0;
  virtual void Remove() = 0;
  virtual void SetMenu(QMenu* menu) = 0;
  std::function<void(TActivation)> OnActivated;
};
// A backend over the platform's tray; tests install a factory of their own.
using TTrayBackendFactory = std::function<std::unique_ptr<ITrayBackend>()>;
void SetTrayBackendFactoryForTests(TTrayBackendFactory factory);

using TTrayClickEvent = std::function<void(void* sender, TMouseButton button, TShiftState shift)>;
using TTrayDblClickEvent = std::function<void(void* sender, TMouseButton button, TShiftState shift, bool& restoreApp)>;

class TStCustomTrayIcon : public TCbShellComponent {
public:
  // A second live tray icon raises 133. The owner form is the top-level widget of ownerForm.
  explicit TStCustomTrayIcon(QWidget* ownerForm);
  ~TStCustomTrayIcon() override;

  void Loaded();
  bool GetActive() const { return active_; }
  // True adds the icon (119 when that fails); false removes it.
  void SetActive(bool value);
  bool GetAnimate() const { return animate_; }
  // Cycles through Images every Interval ms while active.
  void SetAnimate(bool value);
  int32_t GetInterval() const { return interval_; }
  void SetInterval(int32_t value);
  TImageList* GetImages() const { return images_; }
  void SetImages(TImageList* value);
  int32_t GetImageIndex() const { return imageIndex_; }
  // Raises 135 when the icon is in the tray and there is no image list.
  void SetImageIndex(int32_t value);
  const std::string& GetHint() const { return hint_; }
  void SetHint(const std::string& value);
  bool GetShowHint() const { return showHint_; }
  void SetShowHint(bool value);
  const TIcon& GetIcon() const { return icon_; }
  void SetIcon(const TIcon& value);
  TPopupMenu* GetPopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* value);
  bool InTray() const { return inTray_; }
  // The icon the tray shows.
  const TIcon& CurrentIcon() const { return currentIcon_; }

  void AddToTray();
  void DeleteFromTray();
  void DoClick(TMouseButton button, TShiftState shift);
  void DoDblClick(TMouseButton button, TShiftState shift);
  void DoRestore();
  void DoCloseClick();
  void DoRestoreClick() { DoRestore(); }
  void RestoreApplication() { DoRestore(); }
  // Asks the main window to minimise, as its minimise button would.
  void MinimizeApplication();
  TPopupMenu* OwnMenu() const { return ownMenu_.get(); }
  // The tip as given to the tray: the first 63 characters of Hint.
  std::string TipText() const;

  bool CloseToTray = true;
  bool MinimizeToTray = false;
  bool HideOnRestore = false;
  TTrayClickEvent OnClick;
  TTrayDblClickEvent OnDblClick;
  TNotifyEvent OnMinimize;
  TNotifyEvent OnRestore;

private:
  class TFormWatch;
  class TReferenceWatch;
  // NIM_ADD or NIM_MODIFY: the shown icon, else the application's, else a standard one.
  bool NotifyIcon(bool add);
  void ResetIcon();
  void DoTimer();
  void HookForm(bool value);
  void Activated(ITrayBackend::TActivation reason);
  // A show, move, resize or state change of the form: a form that starts minimised is hidden.
  void FormPositionChanged();
  // Hides the form into the tray for a close or minimise command; false lets the command through.
  bool HideIntoTray();
  void ReferenceRemoved(TComponent* component);
  // The owner form, else the last top-level window that is not a menu.
  QWidget* MainWindow() const;

  QPointer<QWidget> form_;
  std::unique_ptr<TFormWatch> formWatch_;
  bool hooked_ = false;
  std::unique_ptr<TReferenceWatch> referenceWatch_;
  std::unique_ptr<ITrayBackend> backend_;
  std::unique_ptr<TPopupMenu> ownMenu_;
  TPopupMenu* popupMenu_ = nullptr;
  TIcon icon_;
  TIcon currentIcon_;
  TImageList* images_ = nullptr;
  int32_t imageIndex_ = 0;
  int32_t interval_ = 250;
  bool animate_ = false;
  bool resumeAnimation_ = false;
  std::unique_ptr<TTimer> timer_;
  int32_t frame_ = 0;
  uint8_t hideCount_ = 0;  // start-up hiding: counts to 2 once
  std::string hint_;
  bool active_ = true;
  bool showHint_ = true;
  bool inTray_ = false;
  bool loading_ = true;
};

class TStTrayIcon : public TStCustomTrayIcon {
public:
  using TStCustomTrayIcon::TStCustomTrayIcon;
};
