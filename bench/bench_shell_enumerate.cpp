// The folder tree's enumeration of one folder (TStCustomShellController::Enumerate with etTree)
// against `ls -lU` listing the same folder: 5,000 subfolders holding 20 files each. And a sorted
// listing (TStShellEnumerator) of a folder of 20,000 files against `ls -lU` of that folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/shell_controller.h"

namespace {

// The tree benchmark requires exactly this many nodes after each pass, and its item rate is
// computed from the same number.
constexpr int kFolders = 5000;
// With 5,000 folders this makes 100,000 files, yet neither listing names them: the tree reports
// ShowsFiles as false, and ls stays at the top level.
constexpr int kFilesPerFolder = 20;

constexpr int kFlatFiles = 20000;

std::string MakeTemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, so it needs
  // the string's own writable buffer, and pattern then holds the real name.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brellwick-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  static std::vector<std::string> removeAtExit;
  // The handler is registered only on the first call, while the list is still empty. The list is
  // constructed before that registration, so at exit the handler runs before the list is
  // destroyed.
  if (removeAtExit.empty())
    std::atexit([] {
      // The error_code overload keeps a failed removal from throwing out of the exit handler,
      // which would end the process.
      std::error_code ignored;
      for (const std::string& folder : removeAtExit) std::filesystem::remove_all(folder, ignored);
    });
  removeAtExit.push_back(pattern);
  return pattern;
}

// A folder of 20,000 empty files, made once and removed at exit.
const std::string& FlatFolder() {
  static const std::string name = [] {
    std::string folder = MakeTemporaryFolder();
    for (int i = 0; i < kFlatFiles; ++i) {
      int fd = open((folder + "/photo " + std::to_string(i) + ".jpg").c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0) std::abort();
      close(fd);
    }
    return folder;
  }();
  return name;
}

// The test folder, made once and removed at exit.
const std::string& TestFolder() {
  static const std::string name = [] {
    std::string pattern = MakeTemporaryFolder();
    for (int f = 0; f < kFolders; ++f) {
      std::string folder = pattern + "/folder " + std::to_string(f);
      if (mkdir(folder.c_str(), 0755) != 0) std::abort();
      for (int i = 0; i < kFilesPerFolder; ++i) {
        int fd = open((folder + "/image" + std::to_string(i) + ".jpg").c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) std::abort();
        close(fd);
      }
    }
    return pattern;
  }();
  return name;
}

// The tree as the controller fills it: a node per folder and the folder list owning the items.
class TBenchTree : public IStShellTreeView {
public:
  bool ShowsFiles() const override { return false; }
  bool ShowsHidden() const override { return false; }
  bool AllowsRename() const override { return true; }
  bool ExtendedMenu() const override { return false; }
  bool HasFilterItem() const override { return false; }
  void DoFilterItem(TStShellItem*, bool&) override {}
  TTreeNode* AddChildNode(TTreeNode*, const std::string& text) override {
    nodes.push_back({text});
    // A handle is the node's position counted from 1, so the first node gets 1 and no handle is
    // null. Being an index, it stays valid when the vector reallocates. The parent is ignored, so
    // all nodes lie in one flat list.
    return reinterpret_cast<TTreeNode*>(intptr_t(nodes.size()));
  }
  void SetNodeAttributes(TTreeNode* node, const ITEMIDLIST* pidl, bool) override {
    uint32_t attributes = 0;
    std::string name;
    // The attributes and the name go into locals and are dropped. controller must be set before
    // this is called.
    controller->GetFileInfo(pidl, attributes, At(node).image, At(node).selected, name);
  }
  void SetNodeText(TTreeNode* node, const std::string& text) override { At(node).text = text; }
  void SetNodeOverlay(TTreeNode* node, int overlay) override { At(node).overlay = overlay; }
  void SetNodeData(TTreeNode* node, int index) override { At(node).data = index; }
  void SetNodeHasChildren(TTreeNode* node, bool value) override { At(node).hasChildren = value; }
  TStShellFolderList& FolderList() override { return folders; }

  struct Node {
    std::string text;
    int image = -1, selected = -1, overlay = -1, data = -1;
    bool hasChildren = false;
  };
  // Undoes the handle of AddChildNode: handle 1 is nodes[0]. There is no bounds check, so handles
  // from before nodes.clear() must not be used.
  Node& At(TTreeNode* node) { return nodes[size_t(reinterpret_cast<intptr_t>(node) - 1)]; }

  TStCustomShellController* controller = nullptr;
  std::vector<Node> nodes;
  TStShellFolderList folders;
};

void BM_EnumerateTree(benchmark::State& state) {
  TStCustomShellController controller;
  TBenchTree tree;
  tree.controller = &controller;
  controller.TreeView = &tree;
  // Resolved once before the loop, so the path lookup is not timed.
  TPidl pidl = PathToPidl(TestFolder(), controller.DesktopFolder.get());
  for (auto _ : state) {
    controller.Enumerate(pidl.get(), etTree);
    if (tree.nodes.size() != size_t(kFolders)) state.SkipWithError("wrong node count");
    // Emptying is kept out of the time but must happen on each pass: without it a second pass
    // would end with 10,000 nodes and fail the check.
    state.PauseTiming();
    tree.nodes.clear();
    tree.folders.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFolders);
}

void RunLs(benchmark::State& state, const std::string& folder, int entries) {
  // -U leaves out the sort, and the quotes keep the shell from splitting a path that holds spaces.
  // The time includes starting the shell and ls.
  const std::string command = "ls -lU '" + folder + "' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("ls failed");
  state.SetItemsProcessed(state.iterations() * entries);
}

void BM_LsLU(benchmark::State& state) { RunLs(state, TestFolder(), kFolders); }

// The stand-alone enumerator's sorted listing: a full item per entry, then the sort.
void BM_EnumeratorSorted(benchmark::State& state) {
  for (auto _ : state) {
    TStShellEnumerator enumerator;
    // The argument is 1 for a sorted listing and 0 for an unsorted one, so the difference between
    // the two results shows the cost of sorting.
    enumerator.SetSorted(state.range(0) != 0);
    enumerator.SetRootFolder(FlatFolder());
    enumerator.Execute();
    if (enumerator.Items.GetCount() != kFlatFiles) state.SkipWithError("wrong item count");
  }
  state.SetItemsProcessed(state.iterations() * kFlatFiles);
}

void BM_LsLUFlat(benchmark::State& state) { RunLs(state, FlatFolder(), kFlatFiles); }

}  // namespace

// Wall time is used throughout because ls works in a child process, whose processor time is not
// counted as this process's own.
BENCHMARK(BM_EnumerateTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LsLU)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnumeratorSorted)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LsLUFlat)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  // The final 0 keeps a platform already chosen in the environment. This must come before
  // QApplication, which reads the variable when it is constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);  // the system image list draws with the GUI library
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Both folders are made here, so that creating the files falls outside the benchmarks.
  TestFolder();
  FlatFolder();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
