// PostScript and PDF documents built page by page. The document is written beside its target
// and put in its place when it is closed, so a failure never destroys an existing file.
#include <memory>

#include "imaging/formats/pdf.h"
#include "imaging/formats/postscript.h"
#include "imaging/io/kelvora_io.h"
#include "platform/safe_save.h"

struct TKelvoraIO::TOpenDocuments {
  std::unique_ptr<TSafeSaveFile> psFile;
  TKVPostScriptHandle ps;
  std::unique_ptr<TSafeSaveFile> pdfFile;
  TKVPDFHandle pdf;
};

namespace {
// The image as the document writers take it.
void PrepareDocumentPage(TKVBitmap& image) {
  if (image.GetPixelFormat() != kv24RGB && image.GetPixelFormat() != kv1g) image.ConvertToPixelFormat(kv24RGB);
}
}  // namespace

void TKelvoraIO::CreatePSFile(const std::string& fileName) {
  if (!documents_) documents_ = std::make_shared<TOpenDocuments>();
  ClosePSFile();
  Aborting = false;
  auto file = std::make_unique<TSafeSaveFile>(fileName);
  TKVPostScriptHandle handle = KVPostScriptCreate(file->Stream(), *params_);
  if (!handle) {
    Aborting = true;  // the document never started: the target stays as it was
    return;
  }
  documents_->psFile = std::move(file);
  documents_->ps = std::move(handle);
}

void TKelvoraIO::SaveToPS() {
  if (!MakeConsistentBitmap({})) return;
  PrepareDocumentPage(*Image());
  Aborting = false;
  if (!documents_ || !documents_->ps) {
    Aborting = true;
    return;
  }
  TProgressRec progress = MakeProgress();
  KVPostScriptSave(documents_->ps, documents_->psFile->Stream(), *Image(), *params_, progress);
}

void TKelvoraIO::ClosePSFile() {
  if (!documents_ || !documents_->ps) return;
  std::unique_ptr<TSafeSaveFile> file = std::move(documents_->psFile);
  TKVPostScriptHandle handle = std::move(documents_->ps);
  KVPostScriptClose(handle, file->Stream());
  file->Commit();
}

void TKelvoraIO::CreatePDFFile(const std::string& fileName) {
  if (!documents_) documents_ = std::make_shared<TOpenDocuments>();
  ClosePDFFile();
  Aborting = false;
  auto file = std::make_unique<TSafeSaveFile>(fileName);
  TKVPDFHandle handle = KVPDFCreate(*params_);
  if (!handle) {
    Aborting = true;
    return;
  }
  documents_->pdfFile = std::move(file);
  documents_->pdf = std::move(handle);
}

void TKelvoraIO::SaveToPDF() {
  if (!MakeConsistentBitmap({})) return;
  PrepareDocumentPage(*Image());
  Aborting = false;
  if (!documents_ || !documents_->pdf) {
    Aborting = true;
    return;
  }
  TProgressRec progress = MakeProgress();
  KVPDFSave(documents_->pdf, *Image(), *params_, progress);
}

void TKelvoraIO::ClosePDFFile() {
  if (!documents_ || !documents_->pdf) return;
  std::unique_ptr<TSafeSaveFile> file = std::move(documents_->pdfFile);
  TKVPDFHandle handle = std::move(documents_->pdf);
  KVPDFClose(handle, file->Stream(), *params_);
  file->Commit();
}
