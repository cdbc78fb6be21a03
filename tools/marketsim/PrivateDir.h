#pragma once
// A folder only this user can use, for the simulator's CA key. The folder is
// opened once without following a link at its name, and every file in it is
// then reached through that descriptor, read without following links and
// written under a fresh name first, so nothing planted in the way is
// written through.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marketsim {

class PrivateDir {
public:
    // Opens `path` as a folder of ours, creating it (mode 0700) when absent.
    // Refuses a link, anything but a folder, another user's folder and one
    // others may write to (they could have put files there); closes one
    // that others could only read to them.
    static std::unique_ptr<PrivateDir> open(const std::string &path, std::string &error);
    // A new folder under $TMPDIR (else /tmp), removed with the files written
    // into it when this object goes.
    static std::unique_ptr<PrivateDir> createTemporary(const std::string &prefix, std::string &error);

    ~PrivateDir();
    PrivateDir(const PrivateDir &) = delete;
    PrivateDir &operator=(const PrivateDir &) = delete;

    const std::string &path() const { return path_; }
    std::string filePath(const std::string &name) const { return path_ + "/" + name; }

    // The contents of `name` when it is a regular file of ours (and, when
    // `secret`, one nobody else may read or write); nothing otherwise.
    std::optional<std::string> read(const std::string &name, bool secret) const;
    // Replaces `name` with a file of exactly `mode` holding `data`.
    bool write(const std::string &name, std::string_view data, mode_t mode, std::string &error);

private:
    PrivateDir(int fd, std::string path, bool temporary);

    int fd_;
    std::string path_;
    bool temporary_;
    std::vector<std::string> written_;
};

// Replaces the file at `path` as PrivateDir::write does, in whatever folder
// it lies: a link standing at `path` is replaced, never written through.
bool writeFileReplacing(const std::string &path, std::string_view data, mode_t mode, std::string &error);

} // namespace marketsim
