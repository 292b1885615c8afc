// The folder tree's enumeration of one folder (TStCustomShellController::Enumerate with etTree)
// against `ls -lU` listing the same folder: 5,000 subfolders holding 20 files each.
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

constexpr int kFolders = 5000;
constexpr int kFilesPerFolder = 20;

// The test folder, made once and removed at exit.
const std::string& TestFolder() {
  static const std::string name = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brellwick-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    for (int f = 0; f < kFolders; ++f) {
      std::string folder = pattern + "/folder " + std::to_string(f);
      if (mkdir(folder.c_str(), 0755) != 0) std::abort();
      for (int i = 0; i < kFilesPerFolder; ++i) {
        int fd = open((folder + "/image" + std::to_string(i) + ".jpg").c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) std::abort();
        close(fd);
      }
    }
    static std::string removeAtExit;
    removeAtExit = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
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
    return reinterpret_cast<TTreeNode*>(intptr_t(nodes.size()));
  }
  void SetNodeAttributes(TTreeNode* node, const ITEMIDLIST* pidl, bool) override {
    uint32_t attributes = 0;
    std::string name;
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
  TPidl pidl = PathToPidl(TestFolder(), controller.DesktopFolder.get());
  for (auto _ : state) {
    controller.Enumerate(pidl.get(), etTree);
    if (tree.nodes.size() != size_t(kFolders)) state.SkipWithError("wrong node count");
    state.PauseTiming();
    tree.nodes.clear();
    tree.folders.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFolders);
}

void BM_LsLU(benchmark::State& state) {
  const std::string command = "ls -lU '" + TestFolder() + "' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("ls failed");
  state.SetItemsProcessed(state.iterations() * kFolders);
}

}  // namespace

BENCHMARK(BM_EnumerateTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LsLU)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);  // the system image list draws with the GUI library
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TestFolder();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
