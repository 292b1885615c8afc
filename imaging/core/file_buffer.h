// A temporary file that hands out byte ranges of itself as heap copies ("mapped blocks").
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/set.h"

class TStream;
class TFileStream;

enum TKVDataAccessKind : uint8_t { kvdRead, kvdWrite };
// kvdRead: a block is filled from the file when mapped; kvdWrite: it is written back when released.
using TKVDataAccess = TSet<TKVDataAccessKind>;

class TKVFileBuffer {
public:
  TKVFileBuffer();
  virtual ~TKVFileBuffer();
  TKVFileBuffer(const TKVFileBuffer&) = delete;
  TKVFileBuffer& operator=(const TKVFileBuffer&) = delete;

  // Creates an exclusive (0600) temporary file of the given size; false on any failure.
  bool AllocateFile(int64_t size, const std::string& prefix);
  void ReAllocateFile(int64_t size);
  // Drops every block, closes and deletes the file; false when there was no file or it could
  // not be deleted.
  bool DeAllocate();
  bool IsAllocated() const { return stream_ != nullptr; }

  // A new zero-filled block of size bytes; with kvdRead it holds the file's bytes at position
  // (zeros past the end of the file).
  void* Map(int64_t position, int64_t size, TKVDataAccess access);
  // Releases a block; with kvdWrite it is written back first. A short write raises EWriteError
  // (the block is released all the same).
  void UnMap(void* data);
  // Releases every block, the most recent first.
  void UnMapAll();
  int32_t IndexOf(const void* data) const;
  int32_t MappedCount() const { return static_cast<int32_t>(blocks_.size()); }

  // Copies a range of this file into the same range of dest's file; nothing unless both have
  // a file. Position 0 with the whole size makes dest's file an exact copy of this one. A range
  // that cannot be read whole raises EReadError.
  void CopyTo(TKVFileBuffer& dest, int64_t position, int64_t size);

  const std::string& FileName() const { return fileName_; }
  int64_t FileSize() const;

protected:
  // Opens the backing stream and names its file; a test double may return any stream.
  virtual std::unique_ptr<TStream> CreateStream(const std::string& prefix, std::string& fileName);

private:
  struct TMappedBlock {
    int64_t position;
    int64_t size;
    uint8_t* data;
    TKVDataAccess access;
  };

  int64_t ReadAt(int64_t position, void* data, int64_t size);
  int64_t WriteAt(int64_t position, const void* data, int64_t size);
  void WriteAllAt(int64_t position, const void* data, int64_t size);
  void ReleaseBlock(size_t index, bool writeBack);
  uint8_t* TakeBlock(int64_t size);
  void GiveBackBlock(uint8_t* data, int64_t size);
  void CopyRange(TKVFileBuffer& dest, int64_t position, int64_t size);
  bool CopyRangeInKernel(TKVFileBuffer& dest, int64_t position, int64_t size);
  void CopyRangeInChunks(TKVFileBuffer& dest, int64_t position, int64_t size);
  [[noreturn]] void ThrowShortRead() const;

  std::unique_ptr<TStream> stream_;
  TFileStream* file_ = nullptr;  // stream_ when it is a file stream: positional I/O
  std::string fileName_;
  std::vector<TMappedBlock> blocks_;
  // The last released block (up to 4 MiB), reused by the next Map of the same size: row after row.
  uint8_t* spare_ = nullptr;
  int64_t spareSize_ = 0;
};
