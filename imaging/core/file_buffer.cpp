/*
 * Keeps data in a temporary file and lends out memory blocks that stand for ranges of it. Map
 * reads a range into a block, and unmapping writes it back if it was mapped for writing, so
 * changes reach the file only then. A file must be allocated before anything is mapped, and
 * freeing it drops blocks still mapped without saving them. Copying between two buffers first
 * unmaps everything on both sides, then lets the kernel copy if it can and otherwise goes through
 * memory. One freed block is kept to spare an allocation when the next has the same size.
 */
#include "imaging/core/file_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "imaging/core/temp_files.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {
constexpr int64_t kCopyChunk = 1048576;
constexpr std::align_val_t kBlockAlign{32};
constexpr int64_t kMaxSpare = 4 << 20;  // larger blocks are not kept for reuse

uint8_t* NewBlock(int64_t size) {
  if (size < 0 || static_cast<uint64_t>(size) > SIZE_MAX - 32) throw std::bad_alloc();
  return static_cast<uint8_t*>(::operator new(static_cast<size_t>(std::max<int64_t>(size, 1)), kBlockAlign));
}

void DeleteBlock(uint8_t* block) { ::operator delete(block, kBlockAlign); }

// Each prefix's leftovers from killed processes are cleared once a run, at its first file.
void RemoveStaleFilesOnce(const std::string& prefix) {
  static std::mutex lock;
  static std::set<std::string> swept;
  const std::string directory = KVTempDirectory();
  {
    // The lock covers only the set. The sweep runs outside it, so other threads do not wait for it
    // and may go on before it has finished.
    std::lock_guard<std::mutex> guard(lock);
    if (!swept.insert(directory + prefix).second) return;
  }
  KVRemoveStaleTempFiles(prefix, directory);
}

// Errors that mean the kernel cannot copy between these files at all, as opposed to a copy that
// went wrong.
bool KernelCopyUnsupported(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EBADF;
}
}  // namespace

TKVFileBuffer::TKVFileBuffer() = default;

TKVFileBuffer::~TKVFileBuffer() {
  // Comes first because releasing mapped blocks may refill spare_, which is freed afterwards.
  DeAllocate();
  if (spare_) DeleteBlock(spare_);
}

uint8_t* TKVFileBuffer::TakeBlock(int64_t size) {
  // Only an exact size fits. The block still holds its old bytes, so Map has to fill all of it.
  if (spare_ && spareSize_ == size) return std::exchange(spare_, nullptr);
  return NewBlock(size);
}

void TKVFileBuffer::GiveBackBlock(uint8_t* data, int64_t size) {
  if (size > kMaxSpare) {
    DeleteBlock(data);
    return;
  }
  // The newest block replaces the older spare, so at most one, of up to 4 MiB, is held.
  if (spare_) DeleteBlock(spare_);
  spare_ = data;
  spareSize_ = size;
}

std::unique_ptr<TStream> TKVFileBuffer::CreateStream(const std::string& prefix, std::string& fileName) {
  return KVCreateTempFile(prefix, KVTempDirectory(), fileName);
}

bool TKVFileBuffer::AllocateFile(int64_t size, const std::string& prefix) {
  DeAllocate();
  if (size < 0) return false;
  std::string name;
  try {
    std::unique_ptr<TStream> stream = CreateStream(prefix, name);
    stream_ = std::move(stream);
    fileName_ = name;
    // Null for any other kind of stream; reads and writes then go through Seek, and the kernel
    // copy is not tried.
    file_ = dynamic_cast<TFileStream*>(stream_.get());
    // Held before the sweep, because the sweep looks for files with the same prefix as this new
    // one.
    if (file_) KVHoldTempFile(file_->Handle());
    RemoveStaleFilesOnce(prefix);
    stream_->SetSize(size);
    if (stream_->GetSize() != size) throw EStreamError("Cannot size the temporary file");
    return true;
  } catch (const std::exception&) {
    // Also undoes a half-finished allocation: the file is closed and deleted again.
    DeAllocate();
    return false;
  }
}

void TKVFileBuffer::ReAllocateFile(int64_t size) {
  if (stream_) stream_->SetSize(size);
}

bool TKVFileBuffer::DeAllocate() {
  if (!stream_) return false;
  // The file goes away, so write-backs would be lost anyway: blocks are just dropped.
  while (!blocks_.empty()) ReleaseBlock(blocks_.size() - 1, false);
  stream_.reset();
  file_ = nullptr;
  // The name is needed for the unlink and cleared only afterwards. The result is true only if a
  // file was really deleted.
  const bool deleted = !fileName_.empty() && ::unlink(fileName_.c_str()) == 0;
  fileName_.clear();
  return deleted;
}

int64_t TKVFileBuffer::FileSize() const { return stream_ ? stream_->GetSize() : 0; }

int64_t TKVFileBuffer::ReadAt(int64_t position, void* data, int64_t size) {
  if (file_) return file_->ReadAt(position, data, size);
  if (stream_->Seek(position, soFromBeginning) != position) return 0;
  return stream_->Read(data, size);
}

int64_t TKVFileBuffer::WriteAt(int64_t position, const void* data, int64_t size) {
  if (file_) return file_->WriteAt(position, data, size);
  if (stream_->Seek(position, soFromBeginning) != position) return 0;
  return stream_->Write(data, size);
}

void TKVFileBuffer::WriteAllAt(int64_t position, const void* data, int64_t size) {
  // A short write counts as a failure, as the caller's data would be incomplete.
  if (WriteAt(position, data, size) != size)
    throw EWriteError("Cannot write to the temporary file \"" + fileName_ + "\"");
}

void* TKVFileBuffer::Map(int64_t position, int64_t size, TKVDataAccess access) {
  if (!stream_) throw Exception("No temporary file to map from");
  if (position < 0 || size < 0) throw Exception("Invalid mapped range");
  // Room first, so that the push cannot fail once the block is taken; doubling keeps it linear.
  if (blocks_.size() == blocks_.capacity()) blocks_.reserve(std::max<size_t>(16, 2 * blocks_.size()));
  uint8_t* data = TakeBlock(size);
  int64_t got = 0;
  // Bytes past the end of the file read as zero: mapping 100 bytes where 40 remain gives 40 from
  // the file and 60 zeros. Without read access the whole block is zero, and unmapping with write
  // access stores those zeros wherever the caller wrote nothing.
  if (access.Contains(kvdRead)) got = std::max<int64_t>(ReadAt(position, data, size), 0);
  std::memset(data + got, 0, static_cast<size_t>(size - got));
  blocks_.push_back(TMappedBlock{position, size, data, access});
  return data;
}

void TKVFileBuffer::ReleaseBlock(size_t index, bool writeBack) {
  // Copied, because the erase below would leave a reference pointing at another entry or past the
  // end.
  const TMappedBlock block = blocks_[index];
  blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
  // The destructor returns the memory even when the write-back throws. The entry is already off
  // the list by then, so a failed write is not tried again.
  struct GiveBack {
    TKVFileBuffer& buffer;
    const TMappedBlock& block;
    ~GiveBack() { buffer.GiveBackBlock(block.data, block.size); }
  } giveBackAtExit{*this, block};
  if (writeBack && block.access.Contains(kvdWrite)) WriteAllAt(block.position, block.data, block.size);
}

void TKVFileBuffer::UnMap(void* data) {
  const int32_t index = IndexOf(data);
  // The pointer must be the very one Map returned; an address inside a block is not found.
  if (index < 0) throw EListError("List index out of bounds (-1)");
  ReleaseBlock(static_cast<size_t>(index), true);
}

void TKVFileBuffer::UnMapAll() {
  if (!stream_) return;
  std::exception_ptr firstError;
  // A failed write does not stop the others from being saved. Each pass removes its entry even
  // when it throws, so the loop ends, and the first error is raised once all blocks are gone.
  while (!blocks_.empty()) {
    try {
      ReleaseBlock(blocks_.size() - 1, true);
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
}

// From the newest block: blocks are mostly released in reverse order.
int32_t TKVFileBuffer::IndexOf(const void* data) const {
  for (size_t i = blocks_.size(); i-- > 0;)
    if (blocks_[i].data == data) return static_cast<int32_t>(i);
  return -1;
}

void TKVFileBuffer::CopyTo(TKVFileBuffer& dest, int64_t position, int64_t size) {
  if (!stream_ || !dest.stream_ || &dest == this || position < 0 || size < 0) return;
  // Pending changes must be in the source file before it is copied, and dest's blocks must be
  // written now, or a later unmap would put old data over the copy.
  UnMapAll();
  dest.UnMapAll();
  // The size is asked after unmapping, since write-backs may have made the file longer.
  if (position == 0 && size == FileSize()) {
    // Whole file: dest becomes an exact copy, written through its open file.
    dest.stream_->SetSize(0);
    CopyRange(dest, 0, size);
    dest.stream_->SetSize(size);
  } else {
    // The range lands at the same position in dest, and the rest of dest stays as it is.
    CopyRange(dest, position, size);
  }
}

void TKVFileBuffer::ThrowShortRead() const {
  throw EReadError("Cannot read the temporary file \"" + fileName_ + "\"");
}

void TKVFileBuffer::CopyRange(TKVFileBuffer& dest, int64_t position, int64_t size) {
  if (size == 0) return;
  if (file_ && dest.file_ && CopyRangeInKernel(dest, position, size)) return;
  CopyRangeInChunks(dest, position, size);
}

// True when the kernel copied the range; false when it cannot copy between these files and
// nothing was copied. A source that ends early raises.
bool TKVFileBuffer::CopyRangeInKernel(TKVFileBuffer& dest, int64_t position, int64_t size) {
  loff_t in = position;
  loff_t out = position;
  int64_t left = size;
  while (left > 0) {
    // At most 1 GiB per call; the kernel may copy less and moves both offsets by what it did.
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(left, int64_t(1) << 30));
    const ssize_t n = ::copy_file_range(file_->Handle(), &in, dest.file_->Handle(), &out, chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // Falling back is allowed only while nothing has been copied. The same error after a partial
    // copy raises instead.
    if (n < 0 && left == size && KernelCopyUnsupported(errno)) return false;
    if (n < 0)
      throw EWriteError("Cannot copy to the temporary file \"" + dest.fileName_ + "\". " + std::strerror(errno));
    if (n == 0) ThrowShortRead();
    left -= n;
  }
  return true;
}

void TKVFileBuffer::CopyRangeInChunks(TKVFileBuffer& dest, int64_t position, int64_t size) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(size, kCopyChunk)));
  int64_t done = 0;
  while (done < size) {
    const int64_t want = std::min<int64_t>(size - done, static_cast<int64_t>(buffer.size()));
    const int64_t got = ReadAt(position + done, buffer.data(), want);
    // Reading nothing before the range is complete means the source is too short. A read that is
    // merely shorter than asked is fine, as the next one starts where it ended.
    if (got <= 0) ThrowShortRead();
    dest.WriteAllAt(position + done, buffer.data(), got);
    done += got;
  }
}
