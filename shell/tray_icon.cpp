/*
 * Puts an icon in the desktop's tray through a replaceable backend and ties it to an owner form.
 * Clicks come from the backend into Activated and on to the handlers or DoRestore; the form's
 * close and minimise events pass through TFormWatch, which may turn them into hiding. New pictures
 * go into currentIcon_ and through ResetIcon to the backend. active_ says the icon is wanted,
 * inTray_ that the backend took it, and the two can differ.
 */
#include "shell/tray_icon.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include "platform/timer.h"
#include "shell/st_errors.h"
#include "shell/st_messages.h"

namespace {

constexpr int kTipLength = 63;

class TQtTrayBackend : public ITrayBackend {
public:
  TQtTrayBackend() {
    QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      if (!OnActivated) return;
      switch (reason) {
        case QSystemTrayIcon::Trigger: OnActivated(Trigger); break;
        case QSystemTrayIcon::DoubleClick: OnActivated(DoubleClick); break;
        case QSystemTrayIcon::MiddleClick: OnActivated(MiddleClick); break;
        default: break;
      }
    });
  }
  bool Add(const QIcon& icon, const std::string& tip, bool showTip) override {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    Modify(icon, tip, showTip);
    icon_.show();
    return icon_.isVisible();
  }
  bool Modify(const QIcon& icon, const std::string& tip, bool showTip) override {
    icon_.setIcon(icon);
    icon_.setToolTip(showTip ? QString::fromStdString(tip) : QString());
    return true;
  }
  void Remove() override { icon_.hide(); }
  void SetMenu(QMenu* menu) override { icon_.setContextMenu(menu); }

private:
  QSystemTrayIcon icon_;
};

// Empty unless a factory was installed; only the constructor reads it, so set it before making the
// icon.
TTrayBackendFactory& BackendFactory() {
  static TTrayBackendFactory factory;
  return factory;
}

TStCustomTrayIcon*& LiveTrayIcon() {
  static TStCustomTrayIcon* live = nullptr;
  return live;
}

TShiftState CurrentShift() {
  TShiftState shift;
  const Qt::KeyboardModifiers modifiers = QApplication::keyboardModifiers();
  if (modifiers & Qt::ShiftModifier) shift.Include(ssShift);
  if (modifiers & Qt::ControlModifier) shift.Include(ssCtrl);
  if (modifiers & Qt::AltModifier) shift.Include(ssAlt);
  return shift;
}

// A visible window that keeps the program going, as with Qt's last window: one of its own, not a
// menu or tip, nor a dialog of another window (a question of a file operation goes with it).
bool AnyWindowVisible() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = widget->windowType();
    if (widget->isWindow() && widget->isVisible() && !widget->parentWidget() &&
        widget->testAttribute(Qt::WA_QuitOnClose) && type != Qt::Popup && type != Qt::ToolTip && type != Qt::Tool)
      return true;
  }
  return false;
}

}  // namespace

void SetTrayBackendFactoryForTests(TTrayBackendFactory factory) { BackendFactory() = std::move(factory); }

// The owner form's close, minimise and position changes.
class TStCustomTrayIcon::TFormWatch : public QObject {
public:
  explicit TFormWatch(TStCustomTrayIcon& tray) : tray_(tray) {}

protected:
  // Returns true, which keeps the event from the form, only for a close turned into hiding; other
  // events go on to the form as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != tray_.form_) return false;
    switch (event->type()) {
      case QEvent::Close:
        // HideIntoTray comes last because it acts: the form is hidden only when both flags allow
        // it, and a failure lets the close go on.
        if (tray_.CloseToTray && tray_.active_ && tray_.HideIntoTray()) {
          event->ignore();
          return true;
        }
        break;
      case QEvent::WindowStateChange: {
        if (!tray_.form_->isVisible()) break;
        tray_.FormPositionChanged();
        // A form that was already minimised is not reported again, for instance when only its
        // maximised flag changes.
        const bool wasMinimised = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
        if (!tray_.form_->isMinimized() || wasMinimised) break;
        if (tray_.OnMinimize) tray_.OnMinimize(&tray_);
        // After the event: the form's own showMinimized would show it again.
        if (tray_.MinimizeToTray && tray_.active_) QTimer::singleShot(0, this, [this] { tray_.HideIntoTray(); });
        break;
      }
      // Hiding counts too: the system reports it as a position change.
      case QEvent::Hide:
        tray_.FormPositionChanged();
        break;
      case QEvent::Show:
      case QEvent::Move:
      case QEvent::Resize:
        if (tray_.form_->isVisible()) tray_.FormPositionChanged();
        break;
      default:
        break;
    }
    return false;
  }

private:
  TStCustomTrayIcon& tray_;
};

// Clears the references to an image list or a popup menu freed elsewhere.
class TStCustomTrayIcon::TReferenceWatch : public TComponent {
public:
  explicit TReferenceWatch(TStCustomTrayIcon& tray) : tray_(tray) {}

protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opRemove) tray_.ReferenceRemoved(component);
  }

private:
  TStCustomTrayIcon& tray_;
};

// The duplicate check raises before the live slot is taken, so the first icon keeps it. The
// backend must exist before SetPopupMenu, which hands it the menu. Nothing is shown until Loaded.
TStCustomTrayIcon::TStCustomTrayIcon(QWidget* ownerForm)
    : TCbShellComponent(ownerForm), form_(ownerForm ? ownerForm->window() : nullptr) {
  if (LiveTrayIcon()) RaiseStError<ECbTrayIconError>(cbscTrayIconDuplicate);
  LiveTrayIcon() = this;
  referenceWatch_ = std::make_unique<TReferenceWatch>(*this);
  backend_ = BackendFactory() ? BackendFactory()() : std::make_unique<TQtTrayBackend>();
  backend_->OnActivated = [this](ITrayBackend::TActivation reason) { Activated(reason); };
  ownMenu_ = std::make_unique<TPopupMenu>();
  ownMenu_->Add(CobblestepStr(cbscTrayIconClose), [this](void*) { DoCloseClick(); });
  ownMenu_->Add(CobblestepStr(cbscTrayIconRestore), [this](void*) { DoRestoreClick(); });
  SetPopupMenu(ownMenu_.get());
}

// The icon goes while the backend still exists, and the timer before the backend its ticks would
// reach. The backend also goes before ownMenu_, whose menu it was given.
TStCustomTrayIcon::~TStCustomTrayIcon() {
  DeleteFromTray();
  timer_.reset();
  HookForm(false);  // the form closes normally again
  backend_.reset();
  referenceWatch_.reset();
  if (LiveTrayIcon() == this) LiveTrayIcon() = nullptr;
}

// loading_ is cleared first, or SetImages would return before choosing a picture. An own icon
// takes precedence over the image list.
void TStCustomTrayIcon::Loaded() {
  loading_ = false;
  if (active_) AddToTray();
  if (!icon_.isNull())
    SetIcon(icon_);
  else if (images_)
    SetImages(images_);
}

void TStCustomTrayIcon::HookForm(bool value) {
  if (!form_ || value == hooked_) return;
  if (value) {
    if (!formWatch_) formWatch_ = std::make_unique<TFormWatch>(*this);
    form_->installEventFilter(formWatch_.get());
    // A form already on the screen in another state has had its first position change.
    if (form_->isVisible() && !form_->isMinimized()) hideCount_ = 2;
  } else {
    form_->removeEventFilter(formWatch_.get());
  }
  hooked_ = value;
}

void TStCustomTrayIcon::SetActive(bool value) {
  if (loading_) {
    active_ = value;
    return;
  }
  if (value) {
    // AddToTray may raise, so active_ is set only after it.
    AddToTray();
    active_ = true;
    if (resumeAnimation_) SetAnimate(true);
  } else {
    if (animate_) {
      // SetAnimate needs active_ still true here to stop the timer, and it clears
      // resumeAnimation_, so that flag is set afterwards. The next SetActive(true) then starts the
      // animation again.
      SetAnimate(false);
      resumeAnimation_ = true;
    }
    DeleteFromTray();
    active_ = false;
  }
}

void TStCustomTrayIcon::AddToTray() {
  if (inTray_) return;
  HookForm(true);
  inTray_ = NotifyIcon(true);
  if (!inTray_) RaiseStError<ECbTrayIconError>(cbscTrayIconCantAdd);
}

// The form stays hooked and active_ is untouched, so after HideOnRestore a later close can still
// go through HideIntoTray, which adds the icon again.
void TStCustomTrayIcon::DeleteFromTray() {
  if (!inTray_) return;
  backend_->Remove();
  inTray_ = false;
}

bool TStCustomTrayIcon::NotifyIcon(bool add) {
  TIcon icon = currentIcon_;
  if (icon.isNull()) icon = QApplication::windowIcon();
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_DesktopIcon);
  return add ? backend_->Add(icon, TipText(), showHint_) : backend_->Modify(icon, TipText(), showHint_);
}

std::string TStCustomTrayIcon::TipText() const {
  QString tip = QString::fromStdString(hint_);
  // Characters, not bytes or UTF-16 units.
  auto codePoints = tip.toUcs4();
  // Cutting UTF-16 units could split a surrogate pair: 70 emoji of one code point each are 140
  // units, and 63 whole ones are kept.
  if (codePoints.size() > kTipLength) codePoints.resize(kTipLength);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), codePoints.size())
      .toStdString();
}

void TStCustomTrayIcon::ResetIcon() {
  // Only an icon in the tray can be changed; without a tray host there is none.
  if (active_ && inTray_ && !NotifyIcon(false)) RaiseStError<ECbTrayIconError>(cbscTrayIconError);
}

void TStCustomTrayIcon::SetHint(const std::string& value) {
  if (value == hint_) return;
  hint_ = value;
  if (showHint_) ResetIcon();
}

void TStCustomTrayIcon::SetShowHint(bool value) {
  showHint_ = value;
  ResetIcon();
}

void TStCustomTrayIcon::SetIcon(const TIcon& value) {
  icon_ = value;
  currentIcon_ = icon_;
  if (inTray_) ResetIcon();
}

// While inactive only the flag changes. Switching off goes back to the still picture: the own
// icon, else the image at imageIndex_.
void TStCustomTrayIcon::SetAnimate(bool value) {
  if (value == animate_) return;
  animate_ = value;
  if (!active_) return;
  resumeAnimation_ = value;
  if (value) {
    if (!timer_) {
      timer_ = std::make_unique<TTimer>();
      timer_->SetOnTimer([this](void*) { DoTimer(); });
    }
    // An interval of 0 becomes 200 ms and a negative one 1 ms, so the timer is not given 0 here.
    if (interval_ == 0) interval_ = 200;
    timer_->SetInterval(uint32_t(std::max(interval_, 1)));
  } else {
    // Stopped before ResetIcon, which can raise and would otherwise leave the timer running.
    if (timer_) timer_->SetEnabled(false);
    if (!icon_.isNull())
      currentIcon_ = icon_;
    else if (images_)
      currentIcon_ = images_->GetIcon(imageIndex_);
    ResetIcon();
  }
  if (timer_) timer_->SetEnabled(animate_);
}

// Shows the current frame, then moves on: three images give 0, 1, 2, 0. frame_ is kept when the
// animation stops, so it goes on from there.
void TStCustomTrayIcon::DoTimer() {
  if (!images_ || !inTray_) return;
  currentIcon_ = images_->GetIcon(frame_);
  ResetIcon();
  if (++frame_ >= images_->Count()) frame_ = 0;
}

void TStCustomTrayIcon::SetInterval(int32_t value) {
  interval_ = value;
  if (timer_) timer_->SetInterval(uint32_t(std::max(value, 0)));
}

void TStCustomTrayIcon::SetImageIndex(int32_t value) {
  // Stored before the check, so the new index stays even when the missing list raises.
  imageIndex_ = value;
  if (!inTray_) return;
  if (!images_) RaiseStError<ECbTrayIconError>(cbscImageListInvalid);
  currentIcon_ = images_->GetIcon(value);
  ResetIcon();
}

// Moves the free notification to the new list. An own icon keeps its place, and a null list leaves
// the last picture showing.
void TStCustomTrayIcon::SetImages(TImageList* value) {
  if (images_ && images_ != value) referenceWatch_->RemoveFreeNotification(images_);
  images_ = value;
  if (value) referenceWatch_->FreeNotification(value);
  if (loading_ || !icon_.isNull() || !value) return;
  currentIcon_ = value->GetIcon(imageIndex_);
  ResetIcon();
}

// ownMenu_ belongs to this object and needs no free notification. Null leaves the tray without a
// menu.
void TStCustomTrayIcon::SetPopupMenu(TPopupMenu* value) {
  if (popupMenu_ && popupMenu_ != value && popupMenu_ != ownMenu_.get())
    referenceWatch_->RemoveFreeNotification(popupMenu_);
  popupMenu_ = value;
  if (value && value != ownMenu_.get()) referenceWatch_->FreeNotification(value);
  backend_->SetMenu(value ? value->Menu() : nullptr);
}

// Compares addresses only, as the component is going away. The picture stays in currentIcon_, and
// DoTimer does nothing while images_ is null.
void TStCustomTrayIcon::ReferenceRemoved(TComponent* component) {
  if (component == images_) images_ = nullptr;
  if (component == popupMenu_) {
    popupMenu_ = nullptr;
    backend_->SetMenu(nullptr);
  }
}

void TStCustomTrayIcon::Activated(ITrayBackend::TActivation reason) {
  switch (reason) {
    case ITrayBackend::Trigger: DoClick(mbLeft, CurrentShift()); break;
    case ITrayBackend::MiddleClick: DoClick(mbMiddle, CurrentShift()); break;
    case ITrayBackend::DoubleClick: DoDblClick(mbLeft, CurrentShift()); break;
    case ITrayBackend::Context:
      // The tray shows the menu itself.
      if (popupMenu_) {
        popupMenu_->AutoPopup = false;
        popupMenu_->PopupComponent = Owner();
      }
      break;
  }
}

void TStCustomTrayIcon::DoClick(TMouseButton button, TShiftState shift) {
  if (OnClick) OnClick(this, button, shift);
}

void TStCustomTrayIcon::DoDblClick(TMouseButton button, TShiftState shift) {
  // Restoring is the default; a handler prevents it by setting its last argument to false.
  bool restore = true;
  if (OnDblClick) OnDblClick(this, button, shift, restore);
  if (restore) DoRestore();
}

// Start-up hiding of a form that opens minimised. The first two changes each queue a hide, and the
// Hide event of the first can be the second. A form seen unminimised sets the count to 2, so a
// later minimise is not hidden here.
void TStCustomTrayIcon::FormPositionChanged() {
  if (hideCount_ >= 2 || !form_) return;
  if (form_->isMinimized()) {
    ++hideCount_;
    // After the event: a form hidden while it is being shown would be shown all the same.
    QTimer::singleShot(0, form_.data(), [form = form_] { form->hide(); });
  } else {
    hideCount_ = 2;
  }
}

void TStCustomTrayIcon::DoRestore() {
  if (OnRestore) OnRestore(this);
  if (form_) {
    if (form_->isMinimized() && hideCount_ >= 2) form_->showNormal();
    form_->show();
    form_->raise();
    form_->activateWindow();
  }
  if (HideOnRestore) DeleteFromTray();
}

// Queued, so the window minimises from the event loop after the current handler has returned.
void TStCustomTrayIcon::MinimizeApplication() {
  if (QWidget* main = MainWindow()) QMetaObject::invokeMethod(main, &QWidget::showMinimized, Qt::QueuedConnection);
}

QWidget* TStCustomTrayIcon::MainWindow() const {
  if (form_) return form_;
  QWidget* main = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isWindow() && !qobject_cast<QMenu*>(widget)) main = widget;
  return main;
}

void TStCustomTrayIcon::DoCloseClick() {
  // The main window closes through its own close handling; without one the program ends.
  QWidget* main = MainWindow();
  if (!main) {
    QApplication::quit();
    return;
  }
  // The flag is changed directly, not through SetActive, which would take the icon out; a form may
  // refuse to close, and the icon is still needed then.
  const bool wasActive = active_;
  active_ = false;  // the close is not turned into hiding
  const bool closed = main->close();
  active_ = wasActive;
  // A form hidden in the tray closes without Qt seeing a last window go: the program ends here.
  if (closed && !AnyWindowVisible()) {
    DeleteFromTray();
    QApplication::quit();
  }
}

// The icon must be in the tray before the form is hidden, or the user would have no way back to
// it. Qt does not support exceptions leaving an event handler, so the failure is caught here.
bool TStCustomTrayIcon::HideIntoTray() {
  try {
    AddToTray();
  } catch (const std::exception& e) {
    // No tray to hide into: the error is reported through OnError and the command goes through.
    LastError = cbscTrayIconCantAdd;
    LastErrorText = e.what();
    DoError();
    return false;
  }
  if (form_) form_->hide();
  return true;
}
