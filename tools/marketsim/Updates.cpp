/*
 * Plays an update server and its download server, signing the release announcement with an Ed25519
 * key made in the constructor. service answers the release notes and the update query with a
 * tag-delimited reply of version number, version text, file name, SHA-256 digest, size and
 * signature. download serves the release bytes on the plain port. mode_, set by setMode,
 * setHostile or reset, chooses how the reply or the download departs from a matching, correctly
 * signed pair, so each client check can be exercised on its own; state reports the mode and the
 * download count.
 */
#include "Updates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace marketsim {

namespace {

const std::string kMakerDomain = "brindlevoxtar.net";
constexpr int kNewVersion = 202;
constexpr int kOldVersion = 150;

// EVP_EncodeBlock writes 4 characters per 3 input bytes plus a terminating NUL, so the buffer
// holds 4*ceil(n/3)+1 and is then cut to the returned length; a 64-byte signature gives 89, then
// 88.
std::string base64(const unsigned char *data, size_t n)
{
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, int(n));
    out.resize(size_t(len));
    return out;
}

Response textResponse(const std::string &body, const std::string &type, int status = 200)
{
    Response res;
    res.status = status;
    res.body = body;
    res.setHeader("Content-Type", type);
    return res;
}

// The notes in the code page the program reads them in (GBK), CR LF lines.
const std::string kNewsGbk = "\xb0\xe6\xb1\xbe 2.02\r\n"                    // 版本 2.02
                             "- \xd0\xde\xb8\xb4\xc9\xcf\xbc\xdc\xce\xca\xcc\xe2\r\n"; // - 修复上架问题

} // namespace

std::string sha256Hex(const std::string &data)
{
    // SHA-256 yields 32 bytes, each written as two lowercase hex digits: 64 characters in all.
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

UpdateService::UpdateService()
{
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key)
        throw std::runtime_error("cannot make the update signing key");
    // The shared_ptr carries EVP_PKEY_free as deleter, and copies of the service share the same
    // key.
    key_ = std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

const std::string &UpdateService::updateHost()
{
    static const std::string h = "update." + kMakerDomain;
    return h;
}

const std::string &UpdateService::downloadHost()
{
    static const std::string h = "download." + kMakerDomain;
    return h;
}

const std::vector<std::string> &UpdateService::modes()
{
    // hostile is not in this list: setMode rejects it, and only setHostile selects it.
    static const std::vector<std::string> m = {"good",      "tampered",  "badsig", "nosig",   "traversal",
                                               "oversized", "old",       "replayed", "retexted", "uptodate"};
    return m;
}

std::string UpdateService::publicKeyPem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_.get());
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(n));
    BIO_free(bio);
    return pem;
}

std::string UpdateService::sign(int version, const std::string &fileName, const std::string &sha256,
                                long long size, const std::string &text) const
{
    // Fields are joined by LF in a fixed order; a verifier must build the same bytes, so any
    // change of order, separator or number format breaks every signature.
    const std::string message = "brindlevoxtar\n" + std::to_string(version) + "\n" + fileName + "\n" + sha256 + "\n"
        + std::to_string(size) + "\n" + text;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t len = sizeof sig;
    // Ed25519 signs the message in one pass with no separate digest, hence the null digest type
    // and the one-shot EVP_DigestSign; its signatures are 64 bytes.
    const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()) == 1
        && EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char *>(message.data()), message.size())
            == 1;
    EVP_MD_CTX_free(ctx);
    // Failure gives an empty string, which goes out as an empty sig element.
    return ok ? base64(sig, len) : std::string();
}

std::string UpdateService::releaseFileName() { return "brindlevoxtar-2.02"; }

std::string UpdateService::releaseBytes()
{
    // Built once on the first call and kept for the process; each call returns a copy.
    static const std::string bytes = [] {
        std::string s = "#!/bin/sh\n"
                        "# brindlevoxtar 2.02, as the simulator serves it: proves it was started.\n"
                        "date +%s > \"$(dirname \"$0\")/update-started.txt\"\n"
                        "exit 0\n";
        // Never read by the shell (it stops at exit); makes the download
        // long enough to show its progress.
        for (int i = 0; s.size() < 1'234'567; ++i)
            s += "# padding line " + std::to_string(i) + " ...........................................\n";
        // The last padding line overshoots, so the string is cut to exactly 1,234,567 bytes; the
        // announced size and digest depend on this count.
        s.resize(1'234'567);
        return s;
    }();
    return bytes;
}

Response UpdateService::service(const Request &req) const
{
    if (req.path == "/brindlevoxtar_news.txt")
        return textResponse(kNewsGbk, "text/plain; charset=gb2312");
    if (req.path != "/update.asp")
        return textResponse("not found", "text/plain", 404);

    // Digest and size always describe the unaltered release, even in the modes that alter the
    // download.
    const std::string file = releaseBytes();
    const std::string digest = sha256Hex(file);
    const long long size = static_cast<long long>(file.size());
    int version = version_;
    std::string text = "2.02";
    std::string name = fileName_.empty() ? releaseFileName() : fileName_;
    // The good, tampered and oversized modes keep this signature; the branches below replace it
    // where the reply itself is to go wrong.
    std::string sig = sign(version, name, digest, size, text);
    if (mode_ == "badsig") {
        // A newly made service has a new random key, so its otherwise valid signature does not
        // verify against publicKeyPem.
        UpdateService stranger; // a key the program does not know
        sig = stranger.sign(version, name, digest, size, text);
    } else if (mode_ == "nosig") {
        sig.clear();
    } else if (mode_ == "traversal") {
        name = "../" + name; // validly signed: only the name rule stops it
        sig = sign(version, name, digest, size, text);
    } else if (mode_ == "old") {
        version = kOldVersion;
        text = "1.50";
        sig = sign(version, name, digest, size, text);
    } else if (mode_ == "replayed") {
        // version keeps version_ while the signature covers 150, so the announced and signed
        // numbers differ.
        sig = sign(kOldVersion, name, digest, size, text); // an old release's signature, a new number
    } else if (mode_ == "retexted") {
        // The text changes after signing, so the signature no longer matches the reply.
        text = "9.99"; // the signature covers the text "2.02"
    } else if (mode_ == "uptodate") {
        // Also changed without signing again.
        text = " version.dll ";
    }
    std::string number = std::to_string(version);
    if (mode_ == "hostile") {
        number = hostile_.number;
        text = hostile_.text;
        name = hostile_.fileName;
        // Signed with the integer version, while the hostile number string is what goes out in the
        // int element.
        sig = sign(version, name, digest, size, text);
    }
    // E.g. <int>202</int><str>2.02</str><fn>NAME</fn><sha256>64 hex
    // digits</sha256><size>1234567</size>, then the sig element unless the mode is nosig.
    std::string body = "<int>" + number + "</int><str>" + text + "</str><fn>" + name + "</fn>"
        + "<sha256>" + digest + "</sha256><size>" + std::to_string(size) + "</size>";
    if (mode_ != "nosig")
        body += "<sig>" + sig + "</sig>";
    return textResponse(body, "text/html");
}

Response UpdateService::download(const Request &req)
{
    // The download server is reached on its own plain-HTTP port only.
    if (req.tls || (mode_ != "hostile" && req.path != "/" + releaseFileName()))
        return textResponse("not found", "text/plain", 404);
    // Counts only requests that receive the release, not the 404 answers.
    ++downloads_;
    std::string file = releaseBytes();
    if (mode_ == "tampered")
        file[file.size() / 2] ^= 1;
    else if (mode_ == "oversized")
        file += "# one line more than was signed\n";
    return textResponse(file, "application/octet-stream");
}

nlohmann::json UpdateService::state() const
{
    nlohmann::json hostile = nullptr;
    // Stays null outside hostile mode, so the state shows whether hostile_ is in effect.
    if (mode_ == "hostile")
        hostile = {{"number", hostile_.number}, {"text", hostile_.text}, {"file_name", hostile_.fileName}};
    return {{"mode", mode_},
            {"hostile", hostile},
            {"version", version_},
            {"modes", modes()},
            {"file_name", releaseFileName()},
            {"size", releaseBytes().size()},
            {"sha256", sha256Hex(releaseBytes())},
            {"downloads", downloads_}};
}

bool UpdateService::setMode(const std::string &mode, int version, const std::string &fileName)
{
    for (const std::string &m : modes()) {
        if (m == mode) {
            mode_ = mode;
            // version and fileName persist through later setMode calls until reset; an unknown
            // mode returns false and changes nothing.
            if (version > 0)
                version_ = version;
            if (!fileName.empty())
                fileName_ = fileName;
            return true;
        }
    }
    return false;
}

void UpdateService::setHostile(const HostileReply &reply)
{
    // Replaces the whole hostile reply; the mode leaves hostile only through setMode or reset.
    hostile_ = reply;
    mode_ = "hostile";
}

void UpdateService::reset()
{
    // Leaves hostile_ as it is; it goes unused until setHostile selects hostile mode again and
    // overwrites it.
    mode_ = "good";
    version_ = kNewVersion;
    fileName_.clear();
    downloads_ = 0;
}

} // namespace marketsim
