// release-sign: signs a release file with the maker's Ed25519 private key and
// prints the fields the update service must send for it. See --help.

#include "update/ReleaseRules.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

const char *kUsage =
    "usage: release-sign --key PRIVATE.pem --version N --text TEXT FILE\n"
    "\n"
    "Signs FILE as release number N (the <int> the program compares) and\n"
    "prints the update service's reply for it:\n"
    "  <int>N</int><str>TEXT</str><fn>NAME</fn><sha256>..</sha256><size>..</size><sig>..</sig>\n"
    "NAME is FILE's own name; the download server must serve the file under it.\n"
    "A name the program would refuse is refused here (the program's own rule).\n"
    "The signature is Ed25519 over \"brindlevoxtar\" LF N LF NAME LF sha256 LF size\n"
    "LF TEXT (UTF-8).\n"
    "Keep the private key off the repository; its public half is\n"
    "keys/release_public.pem (openssl pkey -in PRIVATE.pem -pubout).\n";

// Returns the SHA-256 digest as 64 lowercase hex digits, high nibble first, so a byte 0xA3 appends
// "a3". The same string goes into the signed message and the printed sha256 field.
std::string sha256Hex(const std::string &data)
{
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    std::string out;
    static const char hex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// Prints the reason with the tool's prefix and returns 1, so callers can write return fail(...).
// Usage errors return 2 instead.
int fail(const std::string &why)
{
    std::fprintf(stderr, "release-sign: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string keyFile, text, file;
    // -1 means "not given". The range check below keeps any given value within 0..2147483647, so
    // the later int cast cannot overflow.
    long long version = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // An option given last has no value, so it falls through to the usage branch and exits
        // with 2. A repeated option overwrites the earlier value.
        if ((a == "--key" || a == "--version" || a == "--text") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--key") {
                keyFile = v;
            } else if (a == "--text") {
                text = v;
            } else {
                char *end = nullptr;
                version = std::strtoll(v.c_str(), &end, 10);
                // strtoll leaves end on the first unparsed character, so "12x" is refused. An
                // empty value is caught by the empty test, and "-5" parses but fails the range
                // test.
                if (v.empty() || *end != '\0' || version < 0 || version > 2147483647)
                    return fail("--version takes a whole number");
            }
        } else if (!a.empty() && a[0] != '-' && file.empty()) {
            file = a;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // Only --text may be omitted; an empty text is then signed and printed.
    if (keyFile.empty() || file.empty() || version < 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // With no slash, find_last_of returns npos, and npos + 1 wraps to 0, so the whole argument is
    // the name. For example, "dir/app.bin" yields "app.bin".
    const std::string name = file.substr(file.find_last_of('/') + 1);
    const QByteArray nameBytes = QByteArray::fromStdString(name);
    const QString fileName = QFile::decodeName(nameBytes);
    // A name the file system holds but the program cannot spell again
    // (not UTF-8) would be looked for under another name.
    if (QFile::encodeName(fileName) != nameBytes)
        return fail("the release's name is not UTF-8: \"" + name + "\"");
    // The refusal and its reason come from the shared ReleaseCheck rules, so this check matches
    // the program's own.
    if (const QString why = ReleaseCheck::fileNameRefusal(fileName); !why.isEmpty())
        return fail("the program refuses a release named \"" + name + "\": " + why.toStdString());
    const QString versionText = QString::fromUtf8(text);
    // A round trip through QString changes bytes that are not valid UTF-8, so any difference means
    // the input was not UTF-8.
    if (versionText.toUtf8() != QByteArray::fromStdString(text))
        return fail("--text is not UTF-8");
    // Both strings are printed unescaped between tags on one line. These characters would end a
    // tag or the line early.
    for (char c : text + name)
        if (c == '<' || c == '>' || c == '\n' || c == '\r')
            return fail("the name and the text may not hold <, > or line breaks");

    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail("cannot read " + file);
    // Reads the whole file into memory; the same bytes give both the digest and the printed size.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    FILE *kf = std::fopen(keyFile.c_str(), "r");
    if (!kf)
        return fail("cannot read " + keyFile);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr),
                                                              EVP_PKEY_free);
    // The file can be closed at once because the parsed key is held in memory, and the unique_ptr
    // frees it on every return.
    std::fclose(kf);
    // A null result, from an unreadable PEM, and any non-Ed25519 key fail alike.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return fail(keyFile + " holds no Ed25519 private key");

    const std::string digest = sha256Hex(bytes);
    // The message binds version, name, digest, size and text in the order given in the usage text,
    // so changing any printed field invalidates the signature.
    const QByteArray message = ReleaseCheck::signedMessage(int(version), fileName, QString::fromStdString(digest),
                                                           qint64(bytes.size()), versionText);
    // An Ed25519 signature is 64 bytes, so sigLen comes back as 64.
    unsigned char sig[64];
    size_t sigLen = sizeof sig;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Ed25519 signs in one shot with no separate digest, hence the null digest in Init and the
    // single EVP_DigestSign call. A null ctx short-circuits to failure.
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1
        && EVP_DigestSign(ctx, sig, &sigLen, reinterpret_cast<const unsigned char *>(message.constData()),
                          size_t(message.size()))
            == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return fail("signing failed");
    // Base64 takes 4 characters per 3 bytes, rounded up, plus one for the NUL that EVP_EncodeBlock
    // writes. For 64 bytes that is 4*22 = 88, so the buffer is 89.
    std::string b64(4 * ((sigLen + 2) / 3) + 1, '\0');
    // EVP_EncodeBlock returns the length without the NUL, so the resize drops the terminator and
    // leaves 88 characters.
    b64.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(b64.data()), sig, int(sigLen))));

    // text and name are printed as the raw bytes checked above, identical to what was signed.
    std::printf("<int>%lld</int><str>%s</str><fn>%s</fn><sha256>%s</sha256><size>%zu</size><sig>%s</sig>\n", version,
                text.c_str(), name.c_str(), digest.c_str(), bytes.size(), b64.c_str());
    return 0;
}
