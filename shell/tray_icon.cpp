#include "shell/tray_icon.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWindowStateChangeEvent>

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
    icon_.setIcon(icon.isNull() ? QApplication::windowIcon() : icon);
    icon_.setToolTip(showTip ? QString::fromStdString(tip) : QString());
    return true;
  }
  void Remove() override { icon_.hide(); }
  void SetMenu(QMenu* menu) override { icon_.setContextMenu(menu); }

private:
  QSystemTrayIcon icon_;
};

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

}  // namespace

void SetTrayBackendFactoryForTests(TTrayBackendFactory factory) { BackendFactory() = std::move(factory); }

// The owner form's close and minimise requests.
class TStCustomTrayIcon::TFormWatch : public QObject {
public:
  explicit TFormWatch(TStCustomTrayIcon& tray) : tray_(tray) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != tray_.form_) return false;
    if (event->type() == QEvent::Close && tray_.CloseToTray && tray_.active_) {
      if (tray_.HideIntoTray()) {
        event->ignore();
        return true;
      }
    }
    if (event->type() == QEvent::WindowStateChange && tray_.form_->isMinimized()) {
      if (tray_.OnMinimize) tray_.OnMinimize(&tray_);
      if (tray_.MinimizeToTray && tray_.active_) tray_.HideIntoTray();
    }
    return false;
  }

private:
  TStCustomTrayIcon& tray_;
};

TStCustomTrayIcon::TStCustomTrayIcon(QWidget* ownerForm)
    : TCbShellComponent(ownerForm), form_(ownerForm ? ownerForm->window() : nullptr) {
  if (LiveTrayIcon()) RaiseStError<ECbTrayIconError>(cbscTrayIconDuplicate);
  LiveTrayIcon() = this;
  backend_ = BackendFactory() ? BackendFactory()() : std::make_unique<TQtTrayBackend>();
  backend_->OnActivated = [this](ITrayBackend::TActivation reason) { Activated(reason); };
  ownMenu_ = std::make_unique<QMenu>();
  QObject::connect(ownMenu_->addAction(QString::fromStdString(CobblestepStr(cbscTrayIconClose))), &QAction::triggered,
                   [this] { DoCloseClick(); });
  QObject::connect(ownMenu_->addAction(QString::fromStdString(CobblestepStr(cbscTrayIconRestore))),
                   &QAction::triggered, [this] { DoRestoreClick(); });
  PopupMenu = ownMenu_.get();
  backend_->SetMenu(PopupMenu);
  if (form_) {
    formWatch_ = std::make_unique<TFormWatch>(*this);
    form_->installEventFilter(formWatch_.get());
  }
}

TStCustomTrayIcon::~TStCustomTrayIcon() {
  DeleteFromTray();
  if (form_ && formWatch_) form_->removeEventFilter(formWatch_.get());  // the form closes normally again
  formWatch_.reset();
  backend_.reset();
  if (LiveTrayIcon() == this) LiveTrayIcon() = nullptr;
}

void TStCustomTrayIcon::Loaded() {
  loading_ = false;
  if (active_) AddToTray();
}

void TStCustomTrayIcon::SetActive(bool value) {
  if (loading_) {
    active_ = value;
    return;
  }
  if (value) {
    AddToTray();
    active_ = true;
  } else {
    DeleteFromTray();
    active_ = false;
  }
}

void TStCustomTrayIcon::AddToTray() {
  if (inTray_) return;
  inTray_ = backend_->Add(icon_, TipText(), showHint_);
  if (!inTray_) RaiseStError<ECbTrayIconError>(cbscTrayIconCantAdd);
}

void TStCustomTrayIcon::DeleteFromTray() {
  if (!inTray_) return;
  backend_->Remove();
  inTray_ = false;
}

std::string TStCustomTrayIcon::TipText() const {
  QString tip = QString::fromStdString(hint_);
  // Characters, not bytes or UTF-16 units.
  auto codePoints = tip.toUcs4();
  if (codePoints.size() > kTipLength) codePoints.resize(kTipLength);
  return QString::fromUcs4(codePoints.constData(), codePoints.size()).toStdString();
}

void TStCustomTrayIcon::ResetIcon() {
  if (active_ && inTray_ && !backend_->Modify(icon_, TipText(), showHint_))
    RaiseStError<ECbTrayIconError>(cbscTrayIconError);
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

void TStCustomTrayIcon::SetIcon(const QIcon& value) {
  icon_ = value;
  ResetIcon();
}

void TStCustomTrayIcon::Activated(ITrayBackend::TActivation reason) {
  switch (reason) {
    case ITrayBackend::Trigger: DoClick(mbLeft, CurrentShift()); break;
    case ITrayBackend::MiddleClick: DoClick(mbMiddle, CurrentShift()); break;
    case ITrayBackend::DoubleClick: DoDblClick(mbLeft, CurrentShift()); break;
    case ITrayBackend::Context: break;
  }
}

void TStCustomTrayIcon::DoClick(TMouseButton button, TShiftState shift) {
  if (OnClick) OnClick(this, button, shift);
}

void TStCustomTrayIcon::DoDblClick(TMouseButton button, TShiftState shift) {
  bool restore = true;
  if (OnDblClick) OnDblClick(this, button, shift, restore);
  if (restore) DoRestore();
}

void TStCustomTrayIcon::DoRestore() {
  if (OnRestore) OnRestore(this);
  if (form_) {
    if (form_->isMinimized()) form_->showNormal();
    form_->show();
    form_->raise();
    form_->activateWindow();
  }
  if (HideOnRestore) DeleteFromTray();
}

void TStCustomTrayIcon::DoCloseClick() {
  // The main window closes through its own close handling; without one the program ends.
  QWidget* main = form_;
  if (!main) {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isWindow() && !qobject_cast<QMenu*>(widget)) main = widget;
  }
  if (!main) {
    QApplication::quit();
    return;
  }
  const bool wasActive = active_;
  active_ = false;  // the close is not turned into hiding
  main->close();
  active_ = wasActive;
}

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
