// Byte streams: the abstract TStream and the memory and file streams of the platform.
#pragma once
#include <cstdint>
#include <string>

enum TSeekOrigin : int { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream {
public:
  virtual ~TStream() = default;

  // Each returns the number of bytes moved; never raises for a short transfer.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Origin 0 from the start, 1 from the position, 2 from the end (size + offset here).
  virtual int64_t Seek(int64_t offset, int origin) = 0;

  virtual int64_t GetSize();
  virtual void SetSize(int64_t newSize);

  int64_t GetPosition() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soFromBeginning); }

  // Raise EReadError / EWriteError on a short transfer.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);

  // Copies count bytes from source; count 0 copies all of source from its start.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over a memory block that it does not own.
class TCustomMemoryStream : public TStream {
public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;  // writes nothing
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override { return size_; }

  void* Memory() const { return memory_; }
  void SetPointer(void* memory, int64_t size);
  void SaveToStream(TStream& stream);
  void SaveToFile(const std::string& fileName);

protected:
  void* memory_ = nullptr;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

// A growable stream that owns its block.
class TMemoryStream : public TCustomMemoryStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t newSize) override;
  void Clear();
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);

private:
  void SetCapacity(int64_t capacity);
  int64_t capacity_ = 0;
};

// File open modes; share modes are accepted and ignored.
enum : uint32_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,           // create or truncate, read-write
  fmCreateExclusive = 0xFE00,  // O_CREAT|O_EXCL, mode 0600, read-write
};

// A file stream over a POSIX descriptor with 64-bit offsets.
class TFileStream : public TStream {
public:
  TFileStream(const std::string& fileName, uint32_t mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;

  // Positional transfers that leave the stream position alone.
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count);
  int64_t WriteAt(int64_t offset, const void* buffer, int64_t count);

  int Handle() const { return fd_; }
  const std::string& FileName() const { return fileName_; }

private:
  std::string fileName_;
  int fd_ = -1;
};
