// Temporary file names and exclusive creation of temporary files.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TFileStream;

// The system temporary directory: $TMPDIR, else "/tmp/", always with a trailing "/".
std::string KVSystemTempPath();
// DefTEMPPATH when set, else the system temporary directory.
std::string KVTempDirectory();

// directory + prefix + "-" + 8 upper-case hex digits + ".tmp"; draws until no file has the name.
std::string KVGetTempFileName(const std::string& prefix, const std::string& directory);
std::string KVGetTempFileName2();

// Creates a new file with O_CREAT|O_EXCL and mode 0600 under a drawn name, drawing again on
// EEXIST; the name used is stored in fileName.
std::unique_ptr<TFileStream> KVCreateTempFile(const std::string& prefix, const std::string& directory,
                                              std::string& fileName);

// Scratch files that a process holds in use carry a shared lock on their descriptor for as long
// as it is open; the lock goes with the process however it ends.
void KVHoldTempFile(int fd);
// Deletes this user's files named directory + prefix + "-" + 8 hex digits + ".tmp" that no
// process holds and that are at least minAgeSeconds old: what killed processes left behind.
// Returns how many were deleted.
int32_t KVRemoveStaleTempFiles(const std::string& prefix, const std::string& directory,
                               int64_t minAgeSeconds = 60);

// True when the path names a directory.
bool KVDirectoryExists(const std::string& name);
// Creates the directory and every missing parent; one trailing "/" is ignored. Stops at "/" or at an
// existing directory. Raises Exception "Cannot Create Directory" for an empty text, which a relative
// name without an existing first directory also comes down to. Failures to create are not reported.
void KVForceDirectories(const std::string& dir);
// Size of the named file in bytes; -1 when it cannot be read or is a directory.
int64_t _getfilesize(const std::string& name);

// Draws the next value 0 .. 2147483646 of the process-wide name generator.
int32_t KVTempRandom();
// Test hook: restarts the generator from the given seed (0 is the start of every run).
void KVResetTempNameGenerator(uint32_t seed = 0);
// Test hook: called by KVCreateTempFile with each drawn name just before opening it; empty to clear.
void KVSetTempFileOpenHook(std::function<void(const std::string&)> hook);
