// Whole-file writes on Windows. The guarantees are those of SafeFile.h, with
// these differences: a reparse point (a symbolic link, a junction) at a name
// is never followed, not even where followLink asks for it, and is refused
// like any other name that is not a regular file; a file is write-protected
// by its read-only attribute; a file's permissions are its ACL, which a
// replaced or new file inherits from its folder. A replacement is
// MoveFileExW's rename, not ReplaceFileW: ReplaceFileW keeps the old file's
// ACL, but two writers at once make it fail, and Wine leaves its own
// temporary files behind then.
#include "files/SafeFile.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "files/Descriptors.h"

namespace files {
namespace {

namespace fs = std::filesystem;

std::string utf8(const std::wstring& text)
{
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string converted(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                        size, nullptr, nullptr);
    return converted;
}

std::string describe(const fs::path& path, const std::string& reason)
{
    return utf8(path.wstring()) + ": " + reason;
}

// The system's text for an error code, on one line.
std::string systemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0) return "system error " + std::to_string(error);
    std::wstring message(text, length);
    LocalFree(text);
    while (!message.empty() &&
           std::wstring_view(L"\r\n. ").find(message.back()) != std::wstring_view::npos)
        message.pop_back();
    return utf8(message);
}

std::string describeError(const fs::path& path, DWORD error)
{
    return describe(path, systemMessage(error));
}

// What stands at a name, looked at without following a reparse point.
enum class Kind { Missing, RegularFile, Link, Folder, Device, Pipe, Unknown };

struct Inspection {
    Kind kind = Kind::Missing;
    bool readOnly = false;
    DWORD error = 0; // why it could not be looked at (Kind::Unknown)
};

std::string notRegularFile(Kind kind)
{
    switch (kind) {
    case Kind::Link:
        return "is a symbolic link or another reparse point, not a regular file";
    case Kind::Folder:
        return "is a folder, not a regular file";
    case Kind::Device:
        return "is a device, not a regular file";
    case Kind::Pipe:
        return "is a pipe, not a regular file";
    default:
        return "is not a regular file";
    }
}

Inspection kindOf(HANDLE handle)
{
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_CHAR) return {Kind::Device};
    if (type == FILE_TYPE_PIPE) return {Kind::Pipe};
    FILE_ATTRIBUTE_TAG_INFO information{};
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandleEx(handle, FileAttributeTagInfo,
                                                                &information, sizeof information))
        return {Kind::Unknown, false, GetLastError()};
    const DWORD attributes = information.FileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {Kind::Link};
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {Kind::Folder};
    return {Kind::RegularFile, (attributes & FILE_ATTRIBUTE_READONLY) != 0};
}

// Opens the name itself, never what a reparse point there leads to; folders
// open too, so that they can be told apart. Others may read, write and
// replace the file meanwhile: a reader must not make a writer fail.
HANDLE openName(const fs::path& path, DWORD access, DWORD disposition)
{
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool missing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

Inspection inspect(const fs::path& path)
{
    const HANDLE handle = openName(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return missing(error) ? Inspection{Kind::Missing} : Inspection{Kind::Unknown, false, error};
    }
    const Inspection found = kindOf(handle);
    CloseHandle(handle);
    return found;
}

// Why a name that was looked at may not be written, or nothing.
std::optional<std::string> refusal(const fs::path& path, const Inspection& found)
{
    if (found.kind == Kind::Unknown) return describeError(path, found.error);
    if (found.kind != Kind::RegularFile) return describe(path, notRegularFile(found.kind));
    if (found.readOnly) return describeError(path, ERROR_ACCESS_DENIED);
    return std::nullopt;
}

fs::path folderOf(const fs::path& path)
{
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Creates a new file exclusively under `stem` followed by a unique part:
// its handle and name, or INVALID_HANDLE_VALUE with `error` set.
HANDLE createUnique(const std::wstring& stem, fs::path& created, DWORD& error)
{
    thread_local std::mt19937 random{std::random_device{}()};
    error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        wchar_t unique[9];
        std::swprintf(unique, std::size(unique), L"%08x", static_cast<unsigned>(random()));
        const fs::path candidate = stem + unique;
        const HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            created = candidate;
            return handle;
        }
        error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
    }
    return INVALID_HANDLE_VALUE;
}

DWORD writeAll(HANDLE handle, std::span<const std::uint8_t> data)
{
    for (std::size_t written = 0; written < data.size();) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(data.size() - written, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(handle, data.data() + written, chunk, &done, nullptr)) return GetLastError();
        written += done;
    }
    return ERROR_SUCCESS;
}

// Writes, flushes and closes `handle`; the error of a failure, or 0.
DWORD finishFile(HANDLE handle, std::span<const std::uint8_t> data)
{
    DWORD error = writeAll(handle, data);
    if (error == ERROR_SUCCESS && !FlushFileBuffers(handle)) error = GetLastError();
    CloseHandle(handle);
    return error;
}

// For a folder that cannot take a new file: the existing file is
// overwritten from the start and cut to the new length. Nothing on success,
// otherwise the reason (without the file's name).
std::optional<std::string> writeInPlace(const fs::path& path, std::span<const std::uint8_t> data)
{
    const HANDLE handle = openName(path, GENERIC_WRITE, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return systemMessage(GetLastError());
    if (const Inspection found = kindOf(handle); found.kind != Kind::RegularFile) {
        CloseHandle(handle);
        return notRegularFile(found.kind);
    }
    DWORD error = writeAll(handle, data);
    if (error == ERROR_SUCCESS && !SetEndOfFile(handle)) error = GetLastError();
    if (error == ERROR_SUCCESS && !FlushFileBuffers(handle)) error = GetLastError();
    CloseHandle(handle);
    if (error != ERROR_SUCCESS) return systemMessage(error);
    return std::nullopt;
}

bool noSpace(DWORD error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// A whole write by replacing the file. `newFileError`: the error when the
// new file could not be made or written, where writing in place may help.
struct Replacement {
    std::optional<std::string> error;
    DWORD newFileError = ERROR_SUCCESS;
    bool existed = false;
};

Replacement replaceWhole(const fs::path& path, std::span<const std::uint8_t> data)
{
    Replacement result;
    if (path.filename().empty()) {
        result.error = describe(path, "is not a file name");
        return result;
    }
    const Inspection found = inspect(path);
    result.existed = found.kind != Kind::Missing;
    if (result.existed) {
        if (auto problem = refusal(path, found)) {
            result.error = problem;
            return result;
        }
    }

    const fs::path folder = folderOf(path);
    fs::path temporary;
    const HANDLE handle =
        createUnique((folder / (L"." + path.filename().wstring() + L".")).wstring(), temporary,
                     result.newFileError);
    if (handle == INVALID_HANDLE_VALUE) {
        result.error = "cannot create a temporary file in " + utf8(folder.wstring()) + ": " +
                       systemMessage(result.newFileError);
        return result;
    }
    if (const DWORD error = finishFile(handle, data); error != ERROR_SUCCESS) {
        DeleteFileW(temporary.c_str());
        result.newFileError = error;
        result.error = describeError(path, error);
        return result;
    }
    // One rename, as on POSIX systems: the name holds the old file or the
    // new one, and a link put there meanwhile is replaced, not followed.
    if (!MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        result.error = describeError(path, error);
    }
    return result;
}

} // namespace

FileRead readWholeFile(const fs::path& target, std::span<std::uint8_t> into)
{
    FileRead read;
    const HANDLE handle = openName(target, GENERIC_READ, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!missing(error)) {
            read.outcome = FileRead::Outcome::Unusable;
            read.reason = describeError(target, error);
        }
        return read;
    }
    read.outcome = FileRead::Outcome::Unusable;
    const Inspection found = kindOf(handle);
    LARGE_INTEGER size{};
    if (found.kind != Kind::RegularFile) {
        read.reason = describe(target, notRegularFile(found.kind));
    } else if (!GetFileSizeEx(handle, &size)) {
        read.reason = describeError(target, GetLastError());
    } else if (static_cast<unsigned long long>(size.QuadPart) != into.size()) {
        read.reason = describe(target, "holds " + std::to_string(size.QuadPart) + " bytes, not " +
                                           std::to_string(into.size()));
    } else {
        read.mode = found.readOnly
                        ? fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read
                        : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read;
        std::size_t done = 0;
        while (done < into.size()) {
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(into.size() - done, 1u << 30));
            DWORD got = 0;
            if (!ReadFile(handle, into.data() + done, chunk, &got, nullptr)) {
                read.reason = describeError(target, GetLastError());
                break;
            }
            if (got == 0) {
                read.reason = describe(target, "ended early");
                break;
            }
            done += got;
        }
        if (done == into.size()) read.outcome = FileRead::Outcome::Read;
    }
    CloseHandle(handle);
    return read;
}

std::optional<std::string> readRegularFile(const fs::path& path, std::size_t maximumBytes,
                                           std::string& error)
{
    const HANDLE handle = openName(path, GENERIC_READ, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        error = "cannot read " + describeError(path, GetLastError());
        return std::nullopt;
    }
    std::optional<std::string> contents;
    const Inspection found = kindOf(handle);
    LARGE_INTEGER size{};
    if (found.kind != Kind::RegularFile) {
        error = "cannot read " + describe(path, notRegularFile(found.kind));
    } else if (!GetFileSizeEx(handle, &size)) {
        error = "cannot read " + describeError(path, GetLastError());
    } else if (static_cast<unsigned long long>(size.QuadPart) > maximumBytes) {
        error = "cannot read " +
                describe(path, "larger than " + std::to_string(maximumBytes) + " bytes");
    } else {
        // What the file held when it was measured: it may change meanwhile.
        std::string read(static_cast<std::size_t>(size.QuadPart), '\0');
        std::size_t done = 0;
        bool failed = false;
        while (done < read.size() && !failed) {
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(read.size() - done, 1u << 30));
            DWORD got = 0;
            failed = !ReadFile(handle, read.data() + done, chunk, &got, nullptr);
            if (failed) error = "cannot read " + describeError(path, GetLastError());
            if (got == 0) break;
            done += got;
        }
        if (!failed) {
            read.resize(done);
            contents = std::move(read);
        }
    }
    CloseHandle(handle);
    return contents;
}

std::optional<std::string> writeWholeFile(const fs::path& target,
                                          std::span<const std::uint8_t> data, const WriteOptions&)
{
    return replaceWhole(target, data).error;
}

KeptWrite writeWholeFileOrInPlace(const fs::path& target, std::span<const std::uint8_t> data,
                                  const WriteOptions&)
{
    const Replacement replacement = replaceWhole(target, data);
    const DWORD error = replacement.newFileError;
    const bool folderLocked = error == ERROR_ACCESS_DENIED;
    if (!replacement.error || !replacement.existed || !(folderLocked || noSpace(error)))
        return {replacement.error, std::nullopt};

    const std::string why = folderLocked ? "the folder takes no new file"
                                         : "no room for a new file (" + systemMessage(error) + ")";
    if (auto failure = writeInPlace(target, data))
        return {describe(target, why + ", and writing it in place failed: " + *failure),
                std::nullopt};
    if (folderLocked) return {};
    return {std::nullopt, systemMessage(error)};
}

NewFile writeNewFileBeside(const fs::path& target, std::span<const std::uint8_t> data,
                           std::optional<fs::perms>)
{
    fs::path created;
    DWORD error = ERROR_SUCCESS;
    const HANDLE handle = createUnique(target.wstring() + L".", created, error);
    if (handle == INVALID_HANDLE_VALUE)
        return {std::nullopt, "cannot create a file beside " + describeError(target, error)};
    if (const DWORD failure = finishFile(handle, data); failure != ERROR_SUCCESS) {
        DeleteFileW(created.c_str());
        return {std::nullopt, describeError(created, failure)};
    }
    return {created, {}};
}

int openForWriting(const fs::path& path, bool append, std::string& error)
{
    // Not inherited by a program this one starts, like O_CLOEXEC.
    const HANDLE handle = openName(path, GENERIC_WRITE, OPEN_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        const Inspection found = inspect(path);
        const bool named = found.kind != Kind::Missing && found.kind != Kind::Unknown &&
                           found.kind != Kind::RegularFile;
        error = named ? describe(path, notRegularFile(found.kind)) : describeError(path, failure);
        return -1;
    }
    const Inspection found = kindOf(handle);
    std::optional<std::string> problem = refusal(path, found);
    if (!problem && !append && !SetEndOfFile(handle)) problem = describeError(path, GetLastError());
    const int fd = problem ? -1
                           : _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                             _O_BINARY | (append ? _O_APPEND : 0));
    if (fd < 0) {
        error = problem ? *problem : describe(path, "cannot be given a descriptor");
        CloseHandle(handle);
    }
    return fd;
}

namespace descriptors {

bool writeAll(int fd, std::span<const std::uint8_t> data)
{
    for (std::size_t written = 0; written < data.size();) {
        const unsigned chunk =
            static_cast<unsigned>(std::min<std::size_t>(data.size() - written, 1u << 30));
        const int n = ::_write(fd, data.data() + written, chunk);
        if (n < 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

long long end(int fd)
{
    return ::_lseeki64(fd, 0, SEEK_END);
}

long long position(int fd)
{
    return ::_lseeki64(fd, 0, SEEK_CUR);
}

void cut(int fd, long long length)
{
    ::_chsize_s(fd, length);
}

void close(int fd)
{
    ::_close(fd);
}

} // namespace descriptors
} // namespace files
