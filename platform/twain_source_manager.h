// The in-process TWAIN source manager: one entry point over the registered scan sources, each
// seen as a data source with capabilities, events and native, memory and file transfers.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/twain.h"

// The message a data source posts to the window given at MSG_ENABLEDS: WParam the TWAIN message
// (MSG_XFERREADY, MSG_CLOSEDSREQ), LParam the source's Id.
constexpr uint32_t WM_KVTWAIN_EVENT = WM_USER + 0x7A0;

TW_UINT16 KVDSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                      TW_MEMREF data);

// Binds the entry point: the installed loader's answer (null when the manager is absent).
DSMENTRYPROC KVLoadTwainEntry();
// Installs a loader; null puts back the one that answers KVDSM_Entry.
void KVSetTwainLoader(std::function<DSMENTRYPROC()> loader);

// The source selection shown by MSG_USERSELECT: the product names and the default's index;
// answers the chosen index, or -1 for a cancel. Null shows the built-in dialog.
using TKVTwainSelectDialog = std::function<int(const std::vector<std::string>& names, int current)>;
void KVSetTwainSelectDialog(TKVTwainSelectDialog dialog);

// Answers a source gives in place of the true ones (tests of hostile sources).
struct TKVTwainHostile {
  std::map<TW_UINT16, std::pair<TW_UINT16, std::vector<uint8_t>>> containers;  // cap: (ConType, bytes)
  std::function<void(TW_IMAGEMEMXFER&)> block;       // changes each memory block's description
  std::function<void(std::vector<uint8_t>&)> dib;    // changes each native transfer's DIB
  std::function<void(TW_IMAGEINFO&)> imageInfo;
};
void KVSetTwainHostile(const TKVTwainHostile* hostile);
