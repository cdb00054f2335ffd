// qls-wav-update-keys: the signing key of the update information.
//
//   generate SECRET            writes a new secret key (never over an existing file)
//                              and prints its public key
//   public SECRET              prints the public key of a secret key
//   header SECRET HEADER       writes the public key as the programs' key header
//   sign SECRET FILE           writes FILE.sig, the base64 detached signature of FILE
//   verify PUBLICHEX FILE      checks FILE.sig; exit 0 when it signs FILE
//
// The secret key file holds the 32-byte seed as hex; keep it out of the repository.
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
using Bytes = std::vector<unsigned char>;

// Usage errors exit 1 and runtime failures exit 2, so a script can tell them apart.
int Usage()
{
    std::fputs("usage: qls-wav-update-keys generate SECRET | public SECRET |"
               " header SECRET HEADER | sign SECRET FILE | verify PUBLICHEX FILE\n",
               stderr);
    return 1;
}

int Fail(const std::string& text)
{
    std::fprintf(stderr, "qls-wav-update-keys: %s\n", text.c_str());
    return 2;
}

bool ReadFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Reads the whole file as bytes; a missing file fails, an empty one yields an empty string.
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string Hex(const unsigned char* data, size_t size)
{
    // sodium_bin2hex writes a terminating NUL, so one extra byte is reserved and then popped: 32
    // bytes give 64 hex digits.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data, size);
    hex.pop_back();
    return hex;
}

bool FromHex(const std::string& text, Bytes& out, size_t size)
{
    out.assign(size, 0);
    size_t length = 0;
    const char* end = nullptr;
    // Space, CR, LF and tab are skipped; the decode must yield exactly size bytes and consume the
    // whole text, so a short key or trailing non-hex text fails.
    if (sodium_hex2bin(out.data(), size, text.data(), text.size(), " \r\n\t", &length, &end) != 0)
        return false;
    return length == size && end == text.data() + text.size();
}

// Public (32) and secret (64) key from the seed in a secret key file.
bool LoadKeys(const std::string& path, Bytes& pk, Bytes& sk)
{
    std::string text;
    Bytes seed;
    if (!ReadFile(path, text) || !FromHex(text, seed, crypto_sign_SEEDBYTES))
        return false;
    pk.assign(crypto_sign_PUBLICKEYBYTES, 0);
    sk.assign(crypto_sign_SECRETKEYBYTES, 0);
    // The pair is derived from the seed alone, so the same file always gives the same keys; the
    // seed copy is wiped once used.
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    sodium_memzero(seed.data(), seed.size());
    return true;
}

bool WriteText(const std::string& path, const std::string& text, bool exclusive)
{
    // Exclusive creation fails if the path exists and makes the file 0600; otherwise an existing
    // file is truncated and a new one made 0644. The mode applies only when the file is created.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, exclusive ? 0600 : 0644);
    if (fd < 0)
        return false;
    // A short write counts as failure, as does a failing close.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

std::string Base64(const unsigned char* data, size_t size)
{
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    // The encoded length counts a terminating NUL, which the resize drops: a 64-byte signature
    // becomes 88 characters.
    std::string out(sodium_base64_ENCODED_LEN(size, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, variant);
    out.resize(out.size() - 1);
    return out;
}
} // namespace

int main(int argc, char* argv[])
{
    // sodium_init must succeed before any other libsodium call; every verb takes at least one
    // argument, so fewer than three arguments is a usage error.
    if (argc < 3 || sodium_init() < 0)
        return Usage();
    const std::string verb = argv[1];
    Bytes pk, sk;

    if (verb == "generate" && argc == 3) {
        Bytes seed(crypto_sign_SEEDBYTES);
        randombytes_buf(seed.data(), seed.size());
        const std::string text = Hex(seed.data(), seed.size()) + "\n";
        sodium_memzero(seed.data(), seed.size());
        // Exclusive creation means an existing secret key file is never overwritten.
        if (!WriteText(argv[2], text, true))
            return Fail(std::string("cannot create ") + argv[2] + " (it must not exist yet)");
        // The printed public key comes from reading the written file back, which also confirms the
        // file loads.
        if (!LoadKeys(argv[2], pk, sk))
            return Fail("cannot read the new key back");
        std::printf("%s\n", Hex(pk.data(), pk.size()).c_str());
        return 0;
    }
    if (verb == "public" && argc == 3) {
        if (!LoadKeys(argv[2], pk, sk))
            return Fail(std::string("not a secret key file: ") + argv[2]);
        std::printf("%s\n", Hex(pk.data(), pk.size()).c_str());
        return 0;
    }
    if (verb == "header" && argc == 4) {
        if (!LoadKeys(argv[2], pk, sk))
            return Fail(std::string("not a secret key file: ") + argv[2]);
        // The header holds only the public key as hex, under kUpdatePublicKeyHex.
        const std::string text =
            "#pragma once\n\ninline constexpr char kUpdatePublicKeyHex[] = \"" +
            Hex(pk.data(), pk.size()) + "\";\n";
        if (!WriteText(argv[3], text, false))
            return Fail(std::string("cannot write ") + argv[3]);
        return 0;
    }
    if (verb == "sign" && argc == 4) {
        std::string data;
        if (!LoadKeys(argv[2], pk, sk))
            return Fail(std::string("not a secret key file: ") + argv[2]);
        if (!ReadFile(argv[3], data))
            return Fail(std::string("cannot read ") + argv[3]);
        unsigned char sig[crypto_sign_BYTES];
        // The signature covers the file's exact bytes and is stored apart from them; the secret
        // key is wiped right after.
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                             data.size(), sk.data());
        sodium_memzero(sk.data(), sk.size());
        if (!WriteText(std::string(argv[3]) + ".sig", Base64(sig, sizeof sig) + "\n", false))
            return Fail(std::string("cannot write ") + argv[3] + ".sig");
        return 0;
    }
    if (verb == "verify" && argc == 4) {
        std::string data, sigText;
        Bytes sig;
        // The public key is given directly as hex, so no secret file is needed to verify.
        if (!FromHex(argv[2], pk, crypto_sign_PUBLICKEYBYTES))
            return Fail("the public key must be 64 hex digits");
        if (!ReadFile(argv[3], data) || !ReadFile(std::string(argv[3]) + ".sig", sigText))
            return Fail(std::string("cannot read ") + argv[3] + " and its .sig");
        sig.assign(crypto_sign_BYTES, 0);
        size_t length = 0;
        // Whitespace in the .sig file, such as the newline sign writes, is skipped; anything that
        // does not decode to exactly crypto_sign_BYTES bytes is rejected.
        if (sodium_base642bin(sig.data(), sig.size(), sigText.data(), sigText.size(), " \r\n",
                              &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
            length != crypto_sign_BYTES)
            return Fail("the .sig file is not a signature");
        if (crypto_sign_verify_detached(sig.data(),
                                        reinterpret_cast<const unsigned char*>(data.data()),
                                        data.size(), pk.data()) != 0)
            return Fail("the signature does not match");
        std::puts("signature good");
        return 0;
    }
    // Unknown verbs and wrong argument counts end here.
    return Usage();
}
