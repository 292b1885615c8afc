// Format plug-in libraries: loading, registering their formats, and the registry procedures
// that read, write and try through them.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/io/kvx_plugin.h"

// One format of a loaded library.
struct TKVIOPlugin {
  void* Handle = nullptr;  // dlopen handle, one per format
  KVX_InitializeFunc Initialize = nullptr;
  KVX_FinalizeFunc Finalize = nullptr;
  KVX_SetCallBacksFunc SetCallBacks = nullptr;
  KVX_GetInfoFunc GetInfo = nullptr;
  KVX_SetInfoFunc SetInfo = nullptr;
  KVX_ExecuteReadFunc ExecuteRead = nullptr;
  KVX_ExecuteWriteFunc ExecuteWrite = nullptr;
  KVX_ExecuteTryFunc ExecuteTry = nullptr;
  KVX_AddParameterFunc AddParameter = nullptr;
  int32_t FileType = 0;
  std::unique_ptr<std::mutex> Lock;  // null when the format needs no serialisation
  int32_t Capabilities = 0;
  int32_t FormatIndex = 0;
  std::string FileName;
};

// The loaded plug-in formats, in registration order.
std::vector<std::unique_ptr<TKVIOPlugin>>& KVIOPlugins();

// Loads a library and registers its formats; the file type of the last one, 0 when none was.
int32_t KVAddExtIOPlugin(const std::string& fileName);
// A loaded library has the same name without directory (case-sensitive).
bool KVIsExtIOPluginLoaded(const std::string& fileName);
// Unregisters and unloads every plug-in format.
void KVFreeExtIOPlugins();
