// One regular file below the root: information, SHA-256 digest and bounded read, all through
// one guarded descent that re-checks every component after use.

#include "sourcedirectory.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

std::vector<std::string> splitPath(const std::string &relative)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        if (pieces.size() == SourceDirectory::maxPieces)
            throw SourceAccessError::unavailable;
        const size_t end = slash == std::string::npos ? relative.size() : slash;
        std::string piece = relative.substr(start, end - start);
        if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string::npos)
            throw SourceAccessError::unavailable;
        pieces.push_back(std::move(piece));
        if (slash == std::string::npos)
            return pieces;
        start = slash + 1;
    }
}

// Reads that an interrupting signal cut short are repeated; any other failure is final.
ssize_t readSome(int fd, void *buffer, size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

struct DigestContext
{
    EVP_MD *md = nullptr;
    EVP_MD_CTX *context = nullptr;
    ~DigestContext()
    {
        EVP_MD_CTX_free(context);
        EVP_MD_free(md);
    }
};

} // namespace

template <typename Operation>
void SourceDirectory::descend(int parent, const std::vector<std::string> &pieces, size_t index,
                              const std::string &expectedIdentity, bool digestOnly,
                              Operation &operation)
{
    const char *name = pieces[index].c_str();
    const bool last = index + 1 == pieces.size();

    struct statx status;
    if (!statusAt(parent, name, status))
        throw SourceAccessError::unavailable;
    if (last ? !isRegularFile(status) : !isDirectory(status))
        throw SourceAccessError::unavailable;
    const Fd child = openChild(parent, name, status);

    if (last) {
        // Identity before size, so that a wrong identity never reveals that a file is large.
        if (sourceIdentity(status) != expectedIdentity)
            throw SourceAccessError::unavailable;
        const auto size = static_cast<int64_t>(status.stx_size);
        if (size < 0 || (!digestOnly && size > maxFileSize))
            throw SourceAccessError::tooLarge;
        operation(child.get(), status);
        struct statx after;
        if (!statusAt(parent, name, after) || !sameFingerprint(after, status))
            throw SourceAccessError::unavailable;
    } else {
        descend(child.get(), pieces, index + 1, expectedIdentity, digestOnly, operation);
    }

    struct statx again;
    if (!statusAt(parent, name, again) || !sameType(again, status) || !sameIdentity(again, status))
        throw SourceAccessError::unavailable;
}

template <typename Operation>
void SourceDirectory::withFile(const std::string &relative, const std::string &expectedIdentity,
                               bool digestOnly, Operation &&operation)
{
    const std::vector<std::string> pieces = splitPath(relative);
    descend(fd, pieces, 0, expectedIdentity, digestOnly, operation);
    verifyRoot();
}

SourceDirectory::FileInfo SourceDirectory::info(const std::string &relative,
                                                const std::string &expectedIdentity)
{
    FileInfo result;
    withFile(relative, expectedIdentity, false, [&](int, const struct statx &status) {
        result.size = static_cast<int64_t>(status.stx_size);
        result.fingerprint = fingerprint(status);
    });
    return result;
}

std::string SourceDirectory::digest(const std::string &relative,
                                    const std::string &expectedIdentity)
{
    std::string hex;
    withFile(relative, expectedIdentity, true, [&](int file, const struct statx &status) {
        // No configuration file: its location comes from the environment and it could load
        // modules into this process.
        if (!OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr))
            throw SourceAccessError::unavailable;
        DigestContext digest;
        digest.md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        digest.context = EVP_MD_CTX_new();
        if (!digest.md || !digest.context ||
            EVP_DigestInit_ex(digest.context, digest.md, nullptr) != 1)
            throw SourceAccessError::unavailable;

        ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
        const std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunkSize]);
        const uint64_t total = status.stx_size;
        uint64_t done = 0;
        while (done < total) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(total - done, chunkSize));
            const ssize_t n = readSome(file, buffer.get(), want);
            if (n <= 0) // an error, or the file ended early
                throw SourceAccessError::unavailable;
            if (EVP_DigestUpdate(digest.context, buffer.get(), static_cast<size_t>(n)) != 1)
                throw SourceAccessError::unavailable;
            done += static_cast<uint64_t>(n);
        }

        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(digest.context, value, &length) != 1 || length != 32)
            throw SourceAccessError::unavailable;
        static constexpr char digits[] = "0123456789abcdef";
        hex.resize(2 * length);
        for (unsigned i = 0; i < length; ++i) {
            hex[2 * i] = digits[value[i] >> 4];
            hex[2 * i + 1] = digits[value[i] & 0x0F];
        }
    });
    return hex;
}

std::string SourceDirectory::read(const std::string &relative, const std::string &expectedIdentity)
{
    std::string bytes;
    withFile(relative, expectedIdentity, false, [&](int file, const struct statx &status) {
        ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
        bytes.reserve(static_cast<size_t>(status.stx_size));
        const std::unique_ptr<char[]> buffer(new char[chunkSize]);
        for (;;) {
            const ssize_t n = readSome(file, buffer.get(), chunkSize);
            if (n < 0)
                throw SourceAccessError::unavailable;
            if (n == 0)
                break;
            if (bytes.size() + static_cast<size_t>(n) > static_cast<size_t>(maxFileSize))
                throw SourceAccessError::tooLarge;
            bytes.append(buffer.get(), static_cast<size_t>(n));
        }
        struct statx after;
        if (!statusOf(file, after) || after.stx_size != status.stx_size ||
            after.stx_mtime.tv_sec != status.stx_mtime.tv_sec ||
            after.stx_mtime.tv_nsec != status.stx_mtime.tv_nsec || bytes.size() != status.stx_size)
            throw SourceAccessError::unavailable;
    });
    return bytes;
}
