/*
 * Looks for a usable network interface and passes checked web addresses to a replaceable opener.
 */
#include "platform/connection.h"

#include <QDesktopServices>
#include <QUrl>
#include <ifaddrs.h>
#include <net/if.h>

bool InterfacesConnected() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool connected = false;
  for (ifaddrs* i = list; i && !connected; i = i->ifa_next) {
    const unsigned flags = i->ifa_flags;
    // One interface must meet all the conditions at once; the loop stops at the first that does.
    connected = i->ifa_addr && (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
  }
  freeifaddrs(list);
  return connected;
}

std::function<void(const std::string&)>& LinkOpener() {
  // One shared function object, returned by reference: assigning to the result changes the opener
  // for later calls.
  static std::function<void(const std::string&)> opener = [](const std::string& address) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
  };
  return opener;
}

bool OpenWebLink(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) return false;
  LinkOpener()(text);
  return true;
}
