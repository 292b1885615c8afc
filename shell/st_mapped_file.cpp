#include <fcntl.h>
#include <sys/mman.h>  // shm_open
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shell/st_errors.h"
#include "shell/st_streams.h"

namespace {

[[noreturn]] void Raise(int32_t code) { RaiseStError<ECbBufStreamError>(code); }

// Holds the mutex in shared mode only.
class SharedLock {
public:
  SharedLock(std::mutex& m, bool shared) : m_(shared ? &m : nullptr) {
    if (m_) m_->lock();
  }
  ~SharedLock() {
    if (m_) m_->unlock();
  }

private:
  std::mutex* m_;
};

// Repeats a positioned read or write until COUNT bytes have moved, the file ends or it fails.
template <typename Move>
int64_t MoveAll(int64_t count, Move move) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = move(done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

}  // namespace

TStMemoryMappedFile::TStMemoryMappedFile(const std::string& fileName, int64_t maxSize, bool readOnly, bool sharedData)
    : maxSize_(std::max<int64_t>(0, maxSize)), readOnly_(readOnly && !sharedData), sharedData_(sharedData) {
  if (sharedData_)
    OpenShared();
  else
    OpenFile(fileName);
  position_ = headerSize_;
}

// The file is neither grown nor mapped: its bytes move with positioned reads and writes, which a
// full file system refuses with a short count where a store into a mapping would fault.
void TStMemoryMappedFile::OpenFile(const std::string& fileName) {
  fd_ = readOnly_ ? ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)
                  : ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) Raise(cbscCreateFileFailed);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    ::close(fd_);
    fd_ = -1;
    Raise(cbscGetSizeFailed);
  }
  dataSize_ = st.st_size;
  if (!readOnly_) maxSize_ = std::max(maxSize_, dataSize_);
  limit_ = readOnly_ ? dataSize_ : maxSize_;
  if (limit_ <= 0) {  // nothing to map
    ::close(fd_);
    fd_ = -1;
    Raise(cbscFileMappingFailed);
  }
}

// The block is sized sparsely and read and written through its descriptor too: a full /dev/shm
// refuses a write instead of faulting a store.
void TStMemoryMappedFile::OpenShared() {
  headerSize_ = HeaderLength;
  fd_ = ::shm_open(SharedName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    createdShared_ = true;
    limit_ = maxSize_ + HeaderLength;
    const uint8_t header[HeaderLength] = {HeaderLength, 0, 0, 0, 0, 0};
    if (::ftruncate(fd_, limit_) != 0 || ::pwrite(fd_, header, HeaderLength, 0) != HeaderLength) {
      ::close(fd_);
      ::shm_unlink(SharedName);
      fd_ = -1;
      createdShared_ = false;
      Raise(cbscFileMappingFailed);
    }
  } else {
    fd_ = ::shm_open(SharedName, O_RDWR | O_CLOEXEC, 0600);
    struct stat st {};
    // another user's block is not ours to read or write
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_uid != ::geteuid() || st.st_size < HeaderLength) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      Raise(cbscFileMappingFailed);
    }
    limit_ = st.st_size;
  }
  maxSize_ = limit_ - HeaderLength;
  RefreshDataSize();
}

TStMemoryMappedFile::~TStMemoryMappedFile() {
  // A writable file holds exactly its data: nothing grew it, so nothing is cut.
  if (fd_ >= 0) ::close(fd_);
  if (createdShared_) ::shm_unlink(SharedName);
}

void TStMemoryMappedFile::RefreshDataSize() {
  if (!sharedData_) return;
  uint8_t header[4] = {};
  if (::pread(fd_, header, 4, 1) != 4) return;  // cut by another user: the size stays as it was
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= uint32_t(header[i]) << (8 * i);
  dataSize_ = std::min<int64_t>(size, limit_ - HeaderLength);
}

int64_t TStMemoryMappedFile::GetDataSize() {
  SharedLock lock(mutex_, sharedData_);
  RefreshDataSize();
  return dataSize_;
}

int64_t TStMemoryMappedFile::Read(void* buffer, int64_t count) {
  SharedLock lock(mutex_, sharedData_);
  RefreshDataSize();
  count = std::clamp<int64_t>(count, 0, std::max<int64_t>(0, headerSize_ + dataSize_ - position_));
  count = ReadThroughFile(buffer, count);
  position_ += count;
  return count;
}

int64_t TStMemoryMappedFile::Write(const void* buffer, int64_t count) {
  if (readOnly_) return 0;
  SharedLock lock(mutex_, sharedData_);
  RefreshDataSize();
  // the last byte of the block stays unwritten
  count = std::clamp<int64_t>(count, 0, std::max<int64_t>(0, limit_ - 1 - position_));
  count = WriteThroughFile(buffer, count);
  position_ += count;
  if (position_ - headerSize_ > dataSize_) {
    dataSize_ = position_ - headerSize_;
    if (sharedData_) {
      const uint32_t size = uint32_t(std::min<int64_t>(dataSize_, UINT32_MAX));
      uint8_t header[4];
      for (int i = 0; i < 4; ++i) header[i] = uint8_t(size >> (8 * i));
      [[maybe_unused]] const ssize_t ignored = ::pwrite(fd_, header, 4, 1);  // the header's page is held
    }
  }
  return count;
}

// A short count when the file system is full.
int64_t TStMemoryMappedFile::WriteThroughFile(const void* buffer, int64_t count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  return MoveAll(count, [&](int64_t done) {
    return ::pwrite(fd_, bytes + done, size_t(count - done), off_t(position_ + done));
  });
}

// A hole reads as zeros without taking a page.
int64_t TStMemoryMappedFile::ReadThroughFile(void* buffer, int64_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  return MoveAll(count, [&](int64_t done) {
    return ::pread(fd_, bytes + done, size_t(count - done), off_t(position_ + done));
  });
}

int64_t TStMemoryMappedFile::Seek(int64_t offset, int origin) {
  SharedLock lock(mutex_, sharedData_);
  RefreshDataSize();
  int64_t target;
  switch (origin) {
    case soFromBeginning: target = SaturatedSeekTarget(headerSize_, offset); break;
    case soFromCurrent: target = SaturatedSeekTarget(position_, offset); break;
    case soFromEnd: target = SaturatedSeekTarget(headerSize_ + dataSize_, offset); break;
    default: Raise(cbscBadOrigin);
  }
  position_ = std::clamp<int64_t>(target, headerSize_, headerSize_ + dataSize_);
  return position_ - headerSize_;
}
