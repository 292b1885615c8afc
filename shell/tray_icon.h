// The tray icon component: an icon in the desktop's notification area with a tip, clicks, a
// popup menu, and an owner form that can close or minimise into the tray.
#pragma once
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/key_codes.h"
#include "shell/st_component.h"

class QMenu;
class QWidget;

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
  // The owner form's top-level widget is watched; a second live tray icon raises 133.
  explicit TStCustomTrayIcon(QWidget* ownerForm);
  ~TStCustomTrayIcon() override;

  void Loaded();
  bool GetActive() const { return active_; }
  // True adds the icon (119 when that fails); false removes it.
  void SetActive(bool value);
  const std::string& GetHint() const { return hint_; }
  void SetHint(const std::string& value);
  bool GetShowHint() const { return showHint_; }
  void SetShowHint(bool value);
  const QIcon& GetIcon() const { return icon_; }
  void SetIcon(const QIcon& value);
  bool InTray() const { return inTray_; }

  void AddToTray();
  void DeleteFromTray();
  void DoClick(TMouseButton button, TShiftState shift);
  void DoDblClick(TMouseButton button, TShiftState shift);
  void DoRestore();
  void DoCloseClick();
  void DoRestoreClick() { DoRestore(); }
  QMenu* OwnMenu() const { return ownMenu_.get(); }
  // The tip as given to the tray: the first 63 characters of Hint.
  std::string TipText() const;

  bool CloseToTray = true;
  bool MinimizeToTray = false;
  bool HideOnRestore = false;
  QMenu* PopupMenu = nullptr;  // the own menu unless replaced
  TTrayClickEvent OnClick;
  TTrayDblClickEvent OnDblClick;
  TNotifyEvent OnMinimize;
  TNotifyEvent OnRestore;

private:
  class TFormWatch;
  void ResetIcon();
  void Activated(ITrayBackend::TActivation reason);
  // Hides the form into the tray for a close or minimise command; false lets the command through.
  bool HideIntoTray();

  QPointer<QWidget> form_;
  std::unique_ptr<TFormWatch> formWatch_;
  std::unique_ptr<ITrayBackend> backend_;
  std::unique_ptr<QMenu> ownMenu_;
  QIcon icon_;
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
