#include "imaging/core/library_init.h"

#include "imaging/core/message_table.h"
#include "imaging/io/format_registry.h"
#include "imaging/vector/text_control.h"
#include "platform/system_metrics.h"

constinit std::recursive_mutex gThreadCS;

void KVInitializeLibrary() {
  // The grey weights and the defaults of the globals are constants; the message table fills once.
  (void)kvMessages();
  (void)kvgFileFormats();
  (void)KVRegisterTextMemoFormat();
  InitializePlatform();
}
