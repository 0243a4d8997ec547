// Files: the running program's path, creating, reading, writing and deleting files.
#pragma once

#include "platform/text.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// An open file.
class File {
public:
    virtual ~File() = default;
    // The file's size in bytes; false when it cannot be had.
    virtual bool Size(std::uint64_t& size) = 0;
    // Reads up to `size` bytes from the current position; returns how many were read
    // (fewer at the end of the file or on a failure).
    virtual std::uint32_t Read(std::uint8_t* buffer, std::uint32_t size) = 0;
    // Writes at the current position; returns how many bytes were written.
    virtual std::uint32_t Write(const std::uint8_t* data, std::uint32_t size) = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Full path of the running executable; empty when it cannot be had.
    virtual std::u16string ModulePath() = 0;
    // The character that separates directories in this system's paths.
    virtual char16_t PathSeparator() const = 0;
    // Creates a file for writing, replacing one of that name, not shared; null on failure.
    virtual std::unique_ptr<File> CreateForWriting(std::u16string_view path) = 0;
    // Opens an existing regular file for reading, others may read it too; null on failure, and
    // at once for anything else (a FIFO, a device, a directory), whose open is never waited on.
    virtual std::unique_ptr<File> OpenForReading(std::u16string_view path) = 0;
    virtual bool Delete(std::u16string_view path) = 0;

    // A file named by a command-line argument: on POSIX the argument's own bytes (any but NUL),
    // which need not be UTF-8 and so may have no UTF-16 form; elsewhere UTF-8 text.

    // Opens it as OpenForReading does. By default the name goes through UTF-16 to OpenForReading.
    virtual std::unique_ptr<File> OpenArgumentForReading(std::string_view name) {
        return OpenForReading(FromUtf8(name));
    }
    // True when it is there but is not a regular file (a FIFO, a device, a directory); looked at
    // without opening it, so nothing waits. By default: false.
    virtual bool ArgumentIsNotRegularFile(std::string_view /*name*/) { return false; }
};

// The machine's files.
FileSystem& SystemFiles();

// Creates (or empties) a file named by a command-line argument (see above) as a C stream for
// text written line by line, such as a log; null on failure.
std::FILE* CreateArgumentStream(std::string_view name);

}  // namespace platform
