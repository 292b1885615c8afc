/*
 * Implements the byte streams: common helpers resting on each stream's Read, Write and Seek,
 * streams over memory, and a stream over a file descriptor. Read and Write report how much they
 * moved, and ReadBuffer and WriteBuffer turn a short count into an exception, so copying, saving
 * and loading go through those. The memory streams share a block, a size and a position, and the
 * position may lie outside the data; TMemoryStream adds a capacity and owns its block. A file
 * stream holds its descriptor from construction to destruction.
 */
#include "platform/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/exceptions.h"

// ---- TStream ----

int64_t TStream::GetSize() {
  // Measures by seeking to the end, then puts the position back.
  int64_t pos = Seek(0, soFromCurrent);
  int64_t size = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// A count of 0 means the whole source from its start, not an empty copy. Data moves through a
// buffer of at most 1 MiB, and a short read or write throws with the earlier blocks already
// written.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count < 0) throw EStreamError("Invalid stream copy count");
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  const int64_t total = count;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
  while (count > 0) {
    int64_t n = std::min<int64_t>(count, buffer.size());
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    count -= n;
  }
  return total;
}

// ---- TCustomMemoryStream ----

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
  if (position_ < 0 || count <= 0) return 0;
  int64_t n = std::min(count, size_ - position_);
  if (n <= 0) return 0;
  std::memcpy(buffer, static_cast<uint8_t*>(memory_) + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TCustomMemoryStream::Write(const void*, int64_t) { return 0; }

// A target past the int64 range leaves the position where it was.
int64_t TCustomMemoryStream::Seek(int64_t offset, int origin) {
  // The target isn't held to the data: past the end, Read gives 0 and TMemoryStream's Write fills
  // the gap with zeros; below 0 both give 0.
  int64_t target = position_;
  switch (origin) {
    case soFromBeginning: target = offset; break;
    case soFromCurrent: if (__builtin_add_overflow(position_, offset, &target)) target = position_; break;
    case soFromEnd: if (__builtin_add_overflow(size_, offset, &target)) target = position_; break;
    default: break;
  }
  position_ = target;
  return position_;
}

// Keeps the pointer without copying the bytes; the position stays as it was.
void TCustomMemoryStream::SetPointer(void* memory, int64_t size) {
  memory_ = memory;
  size_ = size;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
  if (size_ > 0) stream.WriteBuffer(memory_, size_);
}

void TCustomMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---- TMemoryStream ----

TMemoryStream::~TMemoryStream() { std::free(memory_); }

void TMemoryStream::SetCapacity(int64_t capacity) {
  if (capacity == capacity_) return;
  if (capacity == 0) {
    std::free(memory_);
    memory_ = nullptr;
  } else {
    // Assigned to memory_ only after the check, since a failed realloc leaves the old block valid
    // and still owned.
    void* grown = std::realloc(memory_, static_cast<size_t>(capacity));
    if (!grown) throw std::bad_alloc();
    memory_ = grown;
  }
  capacity_ = capacity;
}

// Fits the capacity to the size exactly, zeroes added bytes and pulls a position beyond the new
// end back to it.
void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  int64_t old = size_;
  SetCapacity(newSize);
  size_ = newSize;
  if (newSize > old) std::memset(static_cast<uint8_t*>(memory_) + old, 0, static_cast<size_t>(newSize - old));
  if (position_ > newSize) Seek(0, soFromEnd);
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  int64_t end = 0;
  if (position_ < 0 || count <= 0 || __builtin_add_overflow(position_, count, &end)) return 0;
  if (end > size_) {
    if (end > capacity_) {
      // Grows by at least half, then rounds up to 8 KiB steps, so that many small writes
      // reallocate seldom. With a capacity of 8192, a write ending at 8193 asks for 12288 and gets
      // 16384.
      int64_t grown = std::max<int64_t>(end, capacity_ + capacity_ / 2);
      SetCapacity((grown + 0x1FFF) & ~int64_t(0x1FFF));
    }
    if (position_ > size_)
      std::memset(static_cast<uint8_t*>(memory_) + size_, 0, static_cast<size_t>(position_ - size_));
    size_ = end;
  }
  std::memcpy(static_cast<uint8_t*>(memory_) + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  size_ = 0;
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  int64_t count = stream.GetSize();
  SetSize(count);
  if (count != 0) stream.ReadBuffer(memory_, count);
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : fileName_(fileName) {
  int flags = O_CLOEXEC;
  bool creating = false;
  if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
    creating = true;
  } else if ((mode & 0xFF00) == fmCreateExclusive) {
    flags |= O_RDWR | O_CREAT | O_EXCL;
    creating = true;
  } else {
    switch (mode & 0x3) {
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      default: flags |= O_RDONLY; break;
    }
  }
  // A file created exclusively is for its owner alone; other new files get 0666 less the umask.
  mode_t perms = (mode & 0xFF00) == fmCreateExclusive ? 0600 : 0666;
  fd_ = ::open(fileName.c_str(), flags, perms);
  if (fd_ < 0) {
    // Saved first, as building the message may change errno.
    const int error = errno;
    std::string reason = std::strerror(error);
    if (creating) throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason, error);
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason, error);
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops because one read may return less than asked; an interrupting signal is retried, while end
// of file or an error ends with the bytes so far.
int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, static_cast<const uint8_t*>(buffer) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// Works at a given offset through pread, leaving the stream's position alone.
int64_t TFileStream::ReadAt(int64_t offset, void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd_, static_cast<const uint8_t*>(buffer) + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// An origin other than current or end counts from the start; failure gives -1.
int64_t TFileStream::Seek(int64_t offset, int origin) {
  int whence = origin == soFromCurrent ? SEEK_CUR : origin == soFromEnd ? SEEK_END : SEEK_SET;
  off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return result < 0 ? -1 : static_cast<int64_t>(result);
}

int64_t TFileStream::GetSize() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void TFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0)
    throw EStreamError("Cannot set the size of \"" + fileName_ + "\". " + std::strerror(errno));
  // ftruncate leaves the file position, so one now beyond the end is moved back to it.
  if (GetPosition() > newSize) Seek(0, soFromEnd);
}
