// Scripted answers, a fake system and runners for file operation tests.
#pragma once
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shell/file_operation_engine.h"

class TScriptedFileOpUI : public IFileOpUI {
public:
  std::deque<TAnswer> Overwrites;  // answers in turn; Cancel once they run out
  bool MakeDir = true;
  bool Delete = true;
  bool PermanentDelete = false;
  bool Skip = true;
  int DeleteQuestions = 0;
  int PermanentQuestions = 0;
  std::vector<std::string> OverwriteAsked;
  std::vector<uint32_t> Errors;
  std::vector<std::string> ErrorItems;
  std::atomic<int> ProgressCalls{0};  // counted on the worker

  TAnswer ConfirmOverwrite(const std::string& target) override {
    OverwriteAsked.push_back(target);
    if (Overwrites.empty()) return Cancel;
    TAnswer a = Overwrites.front();
    Overwrites.pop_front();
    return a;
  }
  bool ConfirmMakeDir(const std::string&) override { return MakeDir; }
  bool ConfirmDelete(const std::vector<std::string>&, bool) override {
    ++DeleteQuestions;
    return Delete;
  }
  bool ConfirmPermanentDelete(const std::string&) override {
    ++PermanentQuestions;
    return PermanentDelete;
  }
  bool SkipError(const std::string& item, uint32_t code) override {
    Errors.push_back(code);
    ErrorItems.push_back(item);
    return Skip;
  }
  void Progress(const std::string&, uint64_t, uint64_t) override { ++ProgressCalls; }
};

// Paths under a prefix lie on another volume with its top directory there; failures injected
// per target or rename.
class TFakeFileOpSystem : public IFileOpSystem {
public:
  std::string Home;                          // home trash
  std::vector<std::string> Bases;            // trash bases
  std::map<std::string, uint64_t> Volumes;   // prefix -> volume id
  int WriteError = 0;                        // errno for a write at or after WriteErrorAt
  uint64_t WriteErrorAt = 0;
  int RenameError = 0;                       // errno for every rename of a moved item
  std::chrono::milliseconds ChunkDelay{0};
  std::string HomeDir;                       // the home folder, when set
  std::function<void(const std::string&)> OnBeforeOpenFolder;
  std::function<void(const std::string&)> OnBeforeMakeFolder;
  std::function<void(const std::string&, uint64_t)> OnBeforeWrite;
  std::function<void(const std::string&, uint64_t)> OnAfterComparePiece;
  std::function<void(const std::string&)> OnBeforeUnlinkCompared;
  std::function<void(const std::string&)> OnBeforeCompare;
  int64_t ClockAheadNs = 0;  // the engine's clock runs ahead of this machine's by this much
  bool Shares = false;       // every file system counts as a share, stamped by its server's clock
  int LeaseError = 0;        // errno for every read lease the engine asks for

  uint64_t VolumeOf(const std::string& path) override {
    for (const auto& [prefix, id] : Volumes)
      if (path == prefix || path.rfind(prefix + "/", 0) == 0) return id;
    return IFileOpSystem::VolumeOf(path);
  }
  std::string TopDirOf(const std::string& path) override {
    for (const auto& [prefix, id] : Volumes)
      if (path == prefix || path.rfind(prefix + "/", 0) == 0) return prefix;
    return IFileOpSystem::TopDirOf(path);
  }
  std::string HomeTrash() override { return Home; }
  std::string HomeFolder() override { return HomeDir.empty() ? IFileOpSystem::HomeFolder() : HomeDir; }
  void BeforeOpenFolder(const std::string& path) override {
    if (OnBeforeOpenFolder) OnBeforeOpenFolder(path);
  }
  void BeforeMakeFolder(const std::string& path) override {
    if (OnBeforeMakeFolder) OnBeforeMakeFolder(path);
  }
  std::vector<std::string> TrashBases() override { return Bases; }
  int BeforeWrite(const std::string& target, uint64_t offset) override {
    if (OnBeforeWrite) OnBeforeWrite(target, offset);
    if (ChunkDelay.count()) std::this_thread::sleep_for(ChunkDelay);
    return WriteError && offset >= WriteErrorAt ? WriteError : 0;
  }
  int BeforeRename(const std::string& from, const std::string&) override {
    return RenameError;
  }
  struct timespec Now() override {
    struct timespec now = IFileOpSystem::Now();
    const int64_t ns = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec + ClockAheadNs;
    return {time_t(ns / 1000000000), long(ns % 1000000000)};
  }
  bool IsLocalFileSystem(int fd) override { return !Shares && IFileOpSystem::IsLocalFileSystem(fd); }
  int TakeReadLease(int fd) override { return LeaseError ? LeaseError : IFileOpSystem::TakeReadLease(fd); }
  void AfterComparePiece(const std::string& source, uint64_t offset) override {
    if (OnAfterComparePiece) OnAfterComparePiece(source, offset);
  }
  void BeforeCompare(const std::string& source) override {
    if (OnBeforeCompare) OnBeforeCompare(source);
  }
  void BeforeUnlinkCompared(const std::string& source) override {
    if (OnBeforeUnlinkCompared) OnBeforeUnlinkCompared(source);
  }
};

// Records each request and runs it through the engine, or answers a fixed result.
class TRecordingRunner : public IFileOpRunner {
public:
  TRecordingRunner(IFileOpUI* ui, IFileOpSystem* system) : ui_(ui), system_(system) { SetFileOpRunner(this); }
  ~TRecordingRunner() override { SetFileOpRunner(nullptr); }
  TFileOpResult Run(const TFileOpRequest& request) override {
    Requests.push_back(request);
    if (!ui_) return Fixed;
    TFileOperationEngine engine(*ui_, *system_);
    return engine.Run(request);
  }
  std::vector<TFileOpRequest> Requests;
  TFileOpResult Fixed;

private:
  IFileOpUI* ui_;
  IFileOpSystem* system_;
};
