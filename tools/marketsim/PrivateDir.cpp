/*
 * Keeps the simulator's files in one folder reached through an open descriptor, so reads and
 * writes use names relative to that descriptor rather than paths. open accepts an existing or new
 * folder only if the effective user owns it and neither group nor others may write to it, then
 * narrows it to 0700. createTemporary makes a fresh folder and records each name written, so the
 * destructor can remove those files and the folder. Every write is staged under a random name and
 * renamed into place, and writeFileReplacing applies the same staged write to a plain path.
 */
#include "PrivateDir.h"

#include "Text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace marketsim {

namespace {

// Big enough for any PEM file the simulator writes.
constexpr off_t kMaxReadBytes = 1 << 20;

// A lone "/" is kept, so "///" becomes "/" and "a//" becomes "a".
std::string withoutTrailingSlashes(std::string path)
{
    // "dir/" would resolve a link at "dir" in spite of O_NOFOLLOW.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

int openFolder(const std::string &path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

std::string failure(const std::string &what, const std::string &path, int err)
{
    return what + " " + path + ": " + std::strerror(err);
}

// Retries after a signal interrupts the call and loops over short writes; any other non-positive
// count returns false.
bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes under a fresh name that nothing can stand at yet (O_EXCL, and no
// link followed), then renames it over `name`, which replaces whatever was
// there without looking through it; a reader never sees half a file.
bool writeAt(int dirFd, const std::string &shownPath, const std::string &name, std::string_view data, mode_t mode,
             std::string &error)
{
    // Only EEXIST moves on to another random name, and after eight taken names the write gives up;
    // any other open failure ends it at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string staged = "." + name + "." + randomHex(8);
        const int fd = ::openat(dirFd, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            error = failure("cannot write", shownPath, errno);
            return false;
        }
        // The umask must not loosen or tighten what the caller asked for.
        bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, data);
        // errno is taken before close can change it, so the message names the first failure.
        int err = errno;
        if (::close(fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        // The old file stays whole until renameat succeeds; on any failure the staged name is
        // unlinked so no dot file is left.
        if (ok && ::renameat(dirFd, staged.c_str(), dirFd, name.c_str()) == 0)
            return true;
        // When fchmod, write or close failed, err already holds their reason; only a failed rename
        // takes the current errno.
        if (ok)
            err = errno;
        ::unlinkat(dirFd, staged.c_str(), 0);
        error = failure("cannot write", shownPath, err);
        return false;
    }
    error = "cannot write " + shownPath + ": no free name to write it under first";
    return false;
}

} // namespace

PrivateDir::PrivateDir(int fd, std::string path, bool temporary) : fd_(fd), path_(std::move(path)), temporary_(temporary)
{
}

// Only names passed to write are unlinked, and rmdir removes the folder only if it is then empty.
PrivateDir::~PrivateDir()
{
    if (temporary_) {
        for (const std::string &name : written_)
            ::unlinkat(fd_, name.c_str(), 0);
    }
    ::close(fd_);
    if (temporary_)
        ::rmdir(path_.c_str());
}

std::unique_ptr<PrivateDir> PrivateDir::open(const std::string &pathIn, std::string &error)
{
    const std::string path = withoutTrailingSlashes(pathIn);
    int fd = openFolder(path);
    // Only a missing folder is created: its parents through create_directories, whose error is
    // ignored because mkdir then reports it, and the folder itself with mode 0700. EEXIST covers a
    // folder made by someone else between the two calls.
    if (fd < 0 && errno == ENOENT) {
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        std::error_code ec;
        if (!parent.empty())
            std::filesystem::create_directories(parent, ec);
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            error = failure("cannot create the folder", path, errno);
            return nullptr;
        }
        fd = openFolder(path);
    }
    if (fd < 0) {
        error = errno == ELOOP || errno == ENOTDIR ? path + ": not a folder (a link or a file stands there)"
                                                   : failure("cannot open the folder", path, errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = failure("cannot examine the folder", path, errno);
        ::close(fd);
        return nullptr;
    }
    // The checks run on the open descriptor, so they apply to the very folder that later calls
    // use.
    if (st.st_uid != ::geteuid()) {
        error = path + ": the folder belongs to another user";
        ::close(fd);
        return nullptr;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = path + ": others may write into the folder";
        ::close(fd);
        return nullptr;
    }
    // A folder of mode 0750 passes the write checks and is narrowed here to 0700; one already at
    // exactly 0700 is left as it is.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        error = failure("cannot make the folder private:", path, errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<PrivateDir>(new PrivateDir(fd, path, false));
}

std::unique_ptr<PrivateDir> PrivateDir::createTemporary(const std::string &prefix, std::string &error)
{
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, and a base of "/" is cleared so the template starts
    // "/prefix", not "//prefix".
    std::string base = withoutTrailingSlashes(tmp && *tmp ? tmp : "/tmp");
    if (base == "/")
        base.clear();
    std::string name = base + "/" + prefix + "XXXXXX";
    // mkdtemp makes a new folder of mode 0700 under a name nobody could
    // have taken before.
    if (!::mkdtemp(name.data())) {
        error = failure("cannot create a folder in", base.empty() ? "/" : base, errno);
        return nullptr;
    }
    const int fd = openFolder(name);
    if (fd < 0) {
        error = failure("cannot open the folder", name, errno);
        ::rmdir(name.c_str());
        return nullptr;
    }
    return std::unique_ptr<PrivateDir>(new PrivateDir(fd, name, true));
}

std::optional<std::string> PrivateDir::read(const std::string &name, bool secret) const
{
    // O_NONBLOCK stops the open from hanging on a FIFO at that name; the S_ISREG check then
    // rejects it.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // A secret file must give group and others no access, so 0600 passes and 0640 fails; files
    // over 1 MiB are refused before any read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || (secret && (st.st_mode & 077) != 0) || st.st_size > kMaxReadBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool PrivateDir::write(const std::string &name, std::string_view data, mode_t mode, std::string &error)
{
    if (!writeAt(fd_, filePath(name), name, data, mode, error))
        return false;
    // Only a temporary folder records names, for its destructor to delete.
    if (temporary_)
        written_.push_back(name);
    return true;
}

bool writeFileReplacing(const std::string &path, std::string_view data, mode_t mode, std::string &error)
{
    // Splits at the last slash: "a/b" gives folder "a" and name "b", "/b" gives "/" and "b", and
    // "b" gives "." and "b".
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        error = "cannot write " + path + ": not a file name";
        return false;
    }
    // Unlike PrivateDir::open, this follows a link standing at the folder path; the file itself
    // still goes through the staged write.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = failure("cannot write", path, errno);
        return false;
    }
    const bool ok = writeAt(fd, path, name, data, mode, error);
    ::close(fd);
    return ok;
}

} // namespace marketsim
