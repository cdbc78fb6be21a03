#pragma once
// The maker's update service and download server as the simulator plays
// them: a release signed with a key pair made at start (its public key is
// what BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY names), and modes in which the
// release goes wrong in each way the program must refuse.

#include "HttpServer.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

struct evp_pkey_st;

namespace marketsim {

class UpdateService {
public:
    UpdateService(); // makes the key pair; throws when OpenSSL cannot

    static const std::string &updateHost();   // update.<maker domain>
    static const std::string &downloadHost(); // download.<maker domain>
    static const std::vector<std::string> &modes();

    std::string publicKeyPem() const;

    // "/update.asp?softname=brindlevoxtar" and the release notes.
    Response service(const Request &req) const;
    // "/<file name>" on the plain port.
    Response download(const Request &req);

    // /__sim/update: GET the state, POST {"mode": ...}.
    nlohmann::json state() const;
    // version: the release number the good, tampered and similar modes
    // announce (and sign); 0 leaves it. fileName: the name the reply names
    // (and signs) in place of the release's own; empty leaves it.
    bool setMode(const std::string &mode, int version = 0, const std::string &fileName = {});
    void reset();

    // The hostile shop's reply: its <int>, <str> and <fn> as given (signed,
    // so only the program's own rules stand against them), and the release
    // served under any name.
    struct HostileReply {
        std::string number;
        std::string text;
        std::string fileName;
    };
    void setHostile(const HostileReply &reply);

    // The release the good mode serves: a small script that leaves
    // "update-started.txt" beside itself when run, padded past 1 MB so the
    // progress shows.
    static std::string releaseBytes();
    static std::string releaseFileName();
    // Over "brindlevoxtar" LF version LF name LF sha256 LF size LF text.
    std::string sign(int version, const std::string &fileName, const std::string &sha256, long long size,
                     const std::string &text) const;

private:
    std::shared_ptr<evp_pkey_st> key_;
    std::string mode_ = "good";
    int version_ = 202;
    std::string fileName_; // empty: the release's own name
    int downloads_ = 0;
    HostileReply hostile_;
};

std::string sha256Hex(const std::string &data);

} // namespace marketsim
