// The engine behind the file operation component: copy, move, rename and delete of the names in
// one request, with confirmations, progress and cancel through a UI, and the freedesktop Trash.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/file_operation_fs.h"

class QWidget;
struct TShellEnvironment;
class TMountTable;

enum : uint32_t { FO_MOVE = 1, FO_COPY = 2, FO_DELETE = 3, FO_RENAME = 4 };

enum : uint32_t {
  FOF_MULTIDESTFILES = 0x01,
  FOF_SILENT = 0x04,
  FOF_RENAMEONCOLLISION = 0x08,
  FOF_NOCONFIRMATION = 0x10,
  FOF_ALLOWUNDO = 0x40,
  FOF_FILESONLY = 0x80,
  FOF_SIMPLEPROGRESS = 0x100,
  FOF_NOCONFIRMMKDIR = 0x200,
  FOF_NOERRORUI = 0x400,
};

// The engine's own result codes.
enum : uint32_t {
  DE_SAMEFILE = 0x71,         // source and target are the same
  DE_MANYSRC1DEST = 0x72,     // a rename of several sources
  DE_DIFFDIR = 0x73,          // a rename target outside the source's folder
  DE_OPCANCELLED = 0x75,      // the user cancelled
  DE_DESTSUBTREE = 0x76,      // a folder into itself or below
};

// What the operation record carries.
struct TFileOpRequest {
  uint32_t Function = FO_COPY;
  // Names, each followed by one zero byte, the list ending in one more zero byte.
  std::string From;
  std::string To;
  uint32_t Flags = 0;
  std::string ProgressTitle;
  QWidget* Owner = nullptr;
  // The targets are full names, one per source (the component's name=target lines), rather than
  // one destination folder.
  bool TargetsAreNames = false;
};

struct TFileOpResult {
  uint32_t Code = 0;
  bool AnyOperationsAborted = false;
};

// Splits a zero-separated name list; it ends at the first empty name.
std::vector<std::string> SplitNameList(const std::string& block);
// "name (copy).ext", "name (copy 2).ext", ... for attempt 1, 2, ...; the stem is cut (on a UTF-8
// letter boundary) until the whole name fits NAME_MAX.
std::string CollisionName(const std::string& name, int attempt);
// stem + mark + extension within `limit` bytes: the stem is cut on a letter boundary. A name
// whose extension leaves no room counts as all stem.
std::string NameWithMark(const std::string& name, const std::string& mark, size_t limit);
// ".~move.*": a file a move renamed aside in its folder before its removal.
bool IsAsideName(const std::string& name);
// The name such a file had (cut when long); empty when it does not say.
std::string AsideOriginalName(const std::string& aside);

// Questions, progress and errors of a run. The engine calls them from the thread it runs on.
class IFileOpUI {
public:
  enum TAnswer { Yes, YesToAll, No, Cancel };
  virtual ~IFileOpUI() = default;
  virtual void Begin(const TFileOpRequest& request) {}
  virtual void End() {}
  virtual TAnswer ConfirmOverwrite(const std::string& target) = 0;
  virtual bool ConfirmMakeDir(const std::string& folder) = 0;
  // Once per delete: the items, to the Trash or for good.
  virtual bool ConfirmDelete(const std::vector<std::string>& items, bool toTrash) = 0;
  // An item no trash can take.
  virtual bool ConfirmPermanentDelete(const std::string& item) = 0;
  // A failed item: true skips it, false cancels the run.
  virtual bool SkipError(const std::string& item, uint32_t code) = 0;
  // The item being worked on and the bytes done of all; any thread may ask Cancelled.
  virtual void Progress(const std::string& item, uint64_t done, uint64_t total) {}
  // On the GUI thread every 100 ms while a run goes on in a worker.
  virtual void Tick(int64_t elapsedMs) {}
  bool Cancelled() const { return cancelled_.load(); }
  void RequestCancel() { cancelled_.store(true); }
  void ClearCancel() { cancelled_.store(false); }

private:
  std::atomic<bool> cancelled_{false};
};

// Where the engine meets the system: volumes, trash locations and points to inject failures.
class IFileOpSystem {
public:
  virtual ~IFileOpSystem() = default;
  // An id of the file system a path lies on (of its nearest existing ancestor); 0 when unknown.
  virtual uint64_t VolumeOf(const std::string& path);
  // The user's home folder, which is never deleted or moved, nor any folder above it.
  virtual std::string HomeFolder();
  // A folder on which a file system is mounted (bind mounts included).
  virtual bool IsMountPoint(const std::string& path);
  // The mount point whose file system holds the path.
  virtual std::string TopDirOf(const std::string& path);
  // The home trash folder, holding files/ and info/.
  virtual std::string HomeTrash();
  // The trash bases to recognise items already in a trash.
  virtual std::vector<std::string> TrashBases();
  // Called before each chunk written to a target: an errno value to fail with, or 0.
  virtual int BeforeWrite(const std::string& target, uint64_t offset) { return 0; }
  // Called before an item is moved by a rename (a move, or into the trash): an errno value to fail
  // with, or 0.
  virtual int BeforeRename(const std::string& from, const std::string& to) { return 0; }
  // Called before a copy makes a folder.
  virtual void BeforeMakeFolder(const std::string& path) {}
  // Called during a permanent delete between the check that an entry is a folder and its opening.
  virtual void BeforeOpenFolder(const std::string& path) {}
  // The clock a move dates its copies by.
  virtual struct timespec Now();
  // The file system of a held file is this machine's own: its times come from this machine's
  // clock and every writer opens its files here (not a network share or a FUSE daemon).
  virtual bool IsLocalFileSystem(int fd);
  // Takes a read lease on a file open for reading: 0, or an errno value (EAGAIN when it is open
  // for writing). The lease breaks when anyone opens the file for writing.
  virtual int TakeReadLease(int fd);
  // Called when a moved file is open and about to be compared with its copy.
  virtual void BeforeCompare(const std::string& source) {}
  // Called after each piece of a moved file has been compared with its copy (offset: its end).
  virtual void AfterComparePiece(const std::string& source, uint64_t offset) {}
  // Called between the last look at a compared file and its unlink.
  virtual void BeforeUnlinkCompared(const std::string& source) {}
};

// The process's system seam: the namespace's trash locations and mount table, taken now (GUI
// thread) for a run on any thread.
std::unique_ptr<IFileOpSystem> MakeNamespaceFileOpSystem();

class TFileOperationEngine {
public:
  TFileOperationEngine(IFileOpUI& ui, IFileOpSystem& system) : ui_(ui), system_(system) {}
  // Files still held by a run ended by an error are let go as at its end.
  ~TFileOperationEngine();
  TFileOperationEngine(const TFileOperationEngine&) = delete;
  TFileOperationEngine& operator=(const TFileOperationEngine&) = delete;
  TFileOpResult Run(const TFileOpRequest& request);

  static constexpr size_t kChunk = 1 << 20;
  static constexpr size_t kPiece = 256 << 10;  // of a file and of its copy, compared

private:
  struct TStop {};  // the run ends (cancel, or an error under FOF_NOERRORUI)

  bool Has(uint32_t flag) const { return (request_.Flags & flag) != 0; }
  std::vector<std::string> ExpandSources(const std::vector<std::string>& names);
  // Fails with ERROR_ACCESS_DENIED, before anything changes, when a source is "/", the home
  // folder or a folder above it, or a mount point.
  void RefuseProtected(const std::vector<std::string>& sources);
  void Fail(const std::string& item, int errnoValue);
  void FailCode(const std::string& item, uint32_t code);
  void CheckCancel();

  void RunRename(const std::vector<std::string>& sources, const std::vector<std::string>& targets);
  void RunTransfer(const std::vector<std::string>& sources, const std::vector<std::string>& targets);
  bool PrepareFolder(const std::string& folder);
  void Transfer(const std::string& source, const std::string& target, bool move);
  bool ResolveCollision(const std::string& source, std::string& target, bool& overwrite, bool sourceIsDir,
                        bool renameOnCollision);
  // An entry named within a held folder, with its full path for messages.
  struct TPlace {
    int Dir = -1;
    std::string Name;
    std::string Path;
    bool ModesExact = false;  // files made in the folder take the mode given to open(2)
  };
  bool ConfirmCollision(const std::string& source, const std::string& target, const struct stat& existing,
                        bool& overwrite, bool sourceIsDir);
  bool CopyTree(const std::string& source, const std::string& target, bool overwrite, bool forMove);
  // type: S_IFREG, S_IFDIR, ...; 0 when not known yet.
  bool CopyEntry(const TPlace& from, const TPlace& to, mode_t type, bool overwrite, bool targetIsDir, bool forMove);
  bool CopyFolder(const TPlace& from, const TPlace& to, bool merge, bool forMove);
  // One folder of a copy: its identities, its listing and how far it got.
  struct TCopyLevel {
    struct stat St {};  // the source folder as opened
    dev_t FromDev = 0, ToDev = 0;
    ino_t FromIno = 0, ToIno = 0;
    std::vector<fileop::TFolderEntry> Entries;
    size_t Next = 0;
    int ListError = 0;
    bool Merge = false, Exact = false, Complete = true;
  };
  // The two folders a copy holds (the deepest level's) and their paths, for messages.
  struct TCopyWalk {
    std::string FromPath, ToPath;
    int Source = -1, Target = -1;
    TCopyWalk(std::string fromPath, std::string toPath) : FromPath(std::move(fromPath)), ToPath(std::move(toPath)) {}
    TCopyWalk(const TCopyWalk&) = delete;
    TCopyWalk& operator=(const TCopyWalk&) = delete;
    ~TCopyWalk();
  };
  bool EnterFolder(int fromDir, const std::string& fromName, int toDir, const std::string& toName, bool merge,
                   TCopyWalk& walk, TCopyLevel& level);
  void RemovePartialCopy(const std::string& target);
  bool CopyFile(const TPlace& from, const TPlace& to, bool overwrite, bool sync);
  bool FillCopy(int in, int out, const struct stat& st, const TPlace& from, const TPlace& to);
  int LinkUnnamed(int fd, const TPlace& to);
  bool ModesExact(int folderFd) const;
  bool CopyLink(const TPlace& from, const TPlace& to, bool overwrite);
  bool MoveTree(const std::string& source, const std::string& target, bool overwrite, bool sourceIsDir);
  bool MergeInto(const std::string& source, const std::string& target);
  // copyDir and copyName: where a move's removal finds the entry's copy (-1: nowhere).
  bool RemoveTree(const std::string& path, int copyDir = -1, const std::string& copyName = {});
  bool RemoveEntry(int folderFd, const std::string& name, const std::string& path, int copyDir = -1,
                   const std::string& copyName = {});
  // One folder of a removal: its identity, its name, its listing and how far it got; in a move,
  // the identity of its copy, found by name beside it.
  struct TRemoveLevel {
    int Fd = -1;
    dev_t Dev = 0;
    ino_t Ino = 0;
    std::string Name;
    std::vector<std::string> Names;
    size_t Next = 0;
    bool Complete = true;
    bool HasCopy = false;
    dev_t CopyDev = 0;
    ino_t CopyIno = 0;
  };
  static int OpenCopyFolder(int dir, const std::string& name, TRemoveLevel& level);
  bool UnlinkEntry(int folderFd, const std::string& name, const std::string& path, const struct stat& st);
  static bool IsMountRoot(int folderFd);
  bool LeaveMount(const std::string& path);
  bool OpenOrUnlink(int folderFd, const std::string& name, const std::string& path, const TRemoveLevel* top,
                    TRemoveLevel& level, bool& opened, int copyDir, const std::string& copyName);
  // A move to another volume removes only the source entries its copy read whole and still
  // unchanged, and takes back only the target entries the copy made.
  using TEntryId = std::pair<dev_t, ino_t>;
  struct TCopiedState {
    bool Folder = false;  // a folder: its identity alone
    bool Changed = false;  // names of one file copied apart saw it differ: it stays
    off_t Size = 0;
    struct timespec Mtime {}, Ctime {};
    // Its times do not date the copy (a save in the same tick of the file system's clock would
    // leave them as they are): its bytes are compared with the copy's before it goes.
    bool Unverified = false;
  };
  enum class TRemoveScope { All, Copied, Made };
  void NoteMade(const struct stat& st);
  void NoteCopied(const struct stat& st);
  // A copied file whose times are not older than its copy's start by the file system's time unit
  // (on the clock that stamps them).
  void NoteUnverified(int fd, int folderFd, const struct stat& st, const struct timespec& start);
  // The step of a file's times on its file system plus the lag of the clock that stamps them.
  int64_t TimeUnitNs(int fd, const struct stat& st);
  // How a file system's times relate to the engine's clock, found once per run.
  struct TVolumeClock {
    bool Local = true;     // stamped by this machine's clock; its writers open files here
    bool Measured = true;  // LeadNs is known
    int64_t LeadNs = 0;    // how far the engine's clock runs ahead of the stamping one
  };
  const TVolumeClock& VolumeClock(int folderFd, int fd, dev_t dev);
  bool MayRemove(const struct stat& st) const;
  bool IsUnverified(const struct stat& st) const;
  // Unlinks an unverified file only under a read lease, and only if it still holds, byte for byte,
  // what its copy (made by this run, found by name) holds; it is then held until the run ends.
  bool RemoveCompared(int folderFd, const std::string& name, const std::string& path, const struct stat& st,
                      int copyDir, const std::string& copyName);
  bool AsideFailed(const std::string& path, int error);
  bool KeptAside(const std::string& path, const std::string& aside, int error);
  enum class TAsideFate { Removed, Restored, Stayed };
  TAsideFate RecoverAside(int folderFd, const std::string& name, const std::string& path, int copyDir);
  // A compared file unlinked under its read lease, held open until the run ends: a writer whose
  // lookup by name came before its rename may still open it.
  struct THeldFile {
    int Fd = -1;       // the unlinked file, its lease kept
    int Folder = -1;   // the folder it was in
    int CopyDir = -1;  // the folder of its copy
    int Watch = -1;
    bool Written = false;
    bool LetIn = false;  // its lease let go for a writer that reached it
    std::string Name, Path, CopyName;
  };
  static constexpr size_t kMaxHeld = 32;
  size_t HeldBudget() const;
  void MakeRoomToHold();
  void Hold(THeldFile held);
  void ReadHeldEvents(int timeoutMs);
  void LetHeldWritersIn();
  // Lets a waiting writer in, waits (a bounded time) until no one has it open for writing, and
  // writes its bytes back beside its old name when they differ from its copy's.
  void FinishHeld(THeldFile& held);
  void FinishAllHeld();
  bool WriteBack(THeldFile& held);
  // Reports given once the run's work is done: files written back or restored, names kept hidden.
  void Note(const std::string& item, uint32_t code);
  void ReportNotes();
  // Under the source's lease (leased): the comparison of a move, cancelled with it, its lease
  // looked at after each piece.
  bool SameBytes(int source, int copy, off_t size, const std::string& path, bool leased);
  bool RemoveCopiedSource(const std::string& source, const std::string& target, bool isFolder);
  // Reports a failed removal unless a partial copy is being taken back; false.
  bool RemoveFailed(const std::string& path, int errnoValue);
  // An entry a scoped removal must leave: not an error of its own; false.
  bool LeaveBehind();
  bool RenameInto(const std::string& from, const std::string& to, bool replace);
  uint64_t TotalSize(const std::vector<std::string>& sources);
  uint64_t FolderSize(int folderFd);

  void RunDelete(const std::vector<std::string>& sources);
  bool TrashItem(const std::string& path);
  bool MoveToTrash(const std::string& path, const std::string& trash, const std::string& topDir);
  std::string TrashFor(const std::string& path, std::string& topDir);
  bool DeleteTrashEntry(const std::string& path, const std::string& entry);

  IFileOpUI& ui_;
  IFileOpSystem& system_;
  TFileOpRequest request_;
  TFileOpResult result_;
  bool overwriteAll_ = false;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  // The volume of the last target folder: the items of a run mostly share one.
  std::string targetFolder_;
  uint64_t targetVolume_ = 0;
  bool quiet_ = false;  // removal failures go unreported
  bool recording_ = false;  // a move's copy notes what it read and made
  std::map<TEntryId, TCopiedState> copied_;
  std::set<TEntryId> made_;
  std::map<dev_t, int64_t> timeUnits_;  // per file system, for its files with sub-second times
  std::map<dev_t, TVolumeClock> volumeClocks_;
  std::unique_ptr<char[]> buffer_;  // a run's copies and comparisons, kChunk bytes
  TRemoveScope scope_ = TRemoveScope::All;
  bool leftBehind_ = false;
  uint64_t reported_ = 0;  // failures reported so far
  uint64_t kept_ = 0;      // items the user chose not to replace
  uid_t euid_ = 0;
  mode_t umask_ = 0777;
  bool emptyPathLink_ = true;  // linkat(AT_EMPTY_PATH) allowed, until it is refused
  bool procFd_ = false;        // /proc/self/fd names an unnamed file when that is refused
  std::vector<THeldFile> held_;
  int heldEvents_ = -1;  // the inotify queue of the held files
  std::vector<std::pair<std::string, uint32_t>> notes_;
};

// SHFileOperationA: runs a request through the installed engine (tests), else the real engine
// with the Qt UI (a worker thread while the calling GUI thread keeps painting).
class IFileOpRunner {
public:
  virtual ~IFileOpRunner() = default;
  virtual TFileOpResult Run(const TFileOpRequest& request) = 0;
};
// Runs the engine on a worker thread while the calling GUI thread keeps its events going and
// ticks the UI; the owner widget is disabled meanwhile. Questions reach the GUI thread through
// the UI. Off the GUI thread it runs in place.
TFileOpResult RunFileOperationOnWorker(const TFileOpRequest& request, IFileOpUI& ui, IFileOpSystem& system);
// The message boxes and progress dialog of a run (questions are asked on the GUI thread).
std::unique_ptr<IFileOpUI> MakeQtFileOpUI(QWidget* owner);
TFileOpResult SHFileOperationA(const TFileOpRequest& request);
// Not owned; null restores the default.
void SetFileOpRunner(IFileOpRunner* runner);
