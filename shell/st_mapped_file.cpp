#include <fcntl.h>
#include <sys/mman.h>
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
  if (readOnly_) {
    mapSize_ = dataSize_;
  } else {
    maxSize_ = std::max(maxSize_, dataSize_);
    // mapping past the end of a file faults: it is grown first and cut back when freed
    if (maxSize_ > dataSize_ && ::ftruncate(fd_, maxSize_) != 0) {
      ::close(fd_);
      fd_ = -1;
      Raise(cbscFileMappingFailed);
    }
    mapSize_ = maxSize_;
  }
  if (mapSize_ <= 0) {
    ::close(fd_);
    fd_ = -1;
    Raise(cbscFileMappingFailed);
  }
  Map();
}

void TStMemoryMappedFile::OpenShared() {
  headerSize_ = HeaderLength;
  fd_ = ::shm_open(SharedName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    createdShared_ = true;
    mapSize_ = maxSize_ + HeaderLength;
    if (::ftruncate(fd_, mapSize_) != 0) {
      ::close(fd_);
      ::shm_unlink(SharedName);
      fd_ = -1;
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
    mapSize_ = st.st_size;
  }
  maxSize_ = mapSize_ - HeaderLength;
  try {
    Map();
  } catch (...) {
    if (createdShared_) ::shm_unlink(SharedName);
    throw;
  }
  if (createdShared_) {
    view_[0] = HeaderLength;
    std::memset(view_ + 1, 0, HeaderLength - 1);
  }
  RefreshDataSize();
}

void TStMemoryMappedFile::Map() {
  const int prot = readOnly_ ? PROT_READ : PROT_READ | PROT_WRITE;
  void* view = ::mmap(nullptr, size_t(mapSize_), prot, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) {
    // a file grown for the mapping goes back to the size it was opened with
    if (!sharedData_ && !readOnly_) {
      [[maybe_unused]] int ignored = ::ftruncate(fd_, dataSize_);
    }
    ::close(fd_);
    fd_ = -1;
    Raise(cbscCreateViewFailed);
  }
  view_ = static_cast<uint8_t*>(view);
}

TStMemoryMappedFile::~TStMemoryMappedFile() {
  if (view_) ::munmap(view_, size_t(mapSize_));
  if (fd_ >= 0) {
    if (!sharedData_ && !readOnly_) {
      // nothing can report a failure here; the file keeps its grown size then
      [[maybe_unused]] int ignored = ::ftruncate(fd_, dataSize_);
    }
    ::close(fd_);
  }
  if (createdShared_) ::shm_unlink(SharedName);
}

void TStMemoryMappedFile::RefreshDataSize() {
  if (!sharedData_) return;
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= uint32_t(view_[1 + i]) << (8 * i);
  dataSize_ = std::min<int64_t>(size, mapSize_ - HeaderLength);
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
  if (sharedData_)
    std::memcpy(buffer, view_ + position_, size_t(count));
  else
    count = ReadThroughFile(buffer, count);
  position_ += count;
  return count;
}

int64_t TStMemoryMappedFile::Write(const void* buffer, int64_t count) {
  if (readOnly_) return 0;
  SharedLock lock(mutex_, sharedData_);
  RefreshDataSize();
  // the last byte of the mapping stays unwritten
  count = std::clamp<int64_t>(count, 0, std::max<int64_t>(0, mapSize_ - 1 - position_));
  if (sharedData_)
    std::memcpy(view_ + position_, buffer, size_t(count));
  else
    count = WriteThroughFile(buffer, count);
  position_ += count;
  if (position_ - headerSize_ > dataSize_) {
    dataSize_ = position_ - headerSize_;
    if (sharedData_) {
      const uint32_t size = uint32_t(std::min<int64_t>(dataSize_, UINT32_MAX));
      for (int i = 0; i < 4; ++i) view_[1 + i] = uint8_t(size >> (8 * i));
    }
  }
  return count;
}

// A file's bytes go through the file itself, which the mapping shares: a file system that is
// full refuses them (a short count) where a store into the mapping would fault.
int64_t TStMemoryMappedFile::WriteThroughFile(const void* buffer, int64_t count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  return MoveAll(count, [&](int64_t done) {
    return ::pwrite(fd_, bytes + done, size_t(count - done), off_t(position_ + done));
  });
}

// Reads go through the file too: a hole read through the mapping takes a page, which a full
// file system refuses with a fault.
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
