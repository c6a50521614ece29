// One regular file below the root: information, SHA-256 digest and bounded read, all through
// one guarded descent that re-checks every component after use.

#include "sourcedirectory.h"

#include "helperio.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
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

StagedFile SourceDirectory::stage(const std::string &relative,
                                  const std::string &expectedIdentity)
{
    StagedFile staged;
    withFile(relative, expectedIdentity, false, [&](int file, const struct statx &status) {
        // The copy goes into an anonymous memory file rather than this process's heap: filling
        // 50 MB of fresh heap costs several times what the copy itself does, while the kernel
        // moves page-cache pages into the memory file without touching user memory.
        Fd copy(::memfd_create("hollet-read", MFD_CLOEXEC));
        if (copy.get() < 0)
            throw SourceAccessError::unavailable;
        ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
        // One byte past the limit is asked for, so that a file grown beyond it is noticed.
        const uint64_t wanted = static_cast<uint64_t>(maxFileSize) + 1;
        uint64_t done = 0;
        bool copyCalls = true;
        std::unique_ptr<char[]> buffer;
        while (done < wanted) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(wanted - done, 1u << 30));
            ssize_t n;
            if (copyCalls) {
                n = ::sendfile(copy.get(), file, nullptr, want);
                // Some file systems cannot hand their pages over: copy through a buffer.
                if (n < 0 && (errno == EINVAL || errno == ENOSYS) && done == 0) {
                    copyCalls = false;
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
            } else {
                if (!buffer)
                    buffer.reset(new char[chunkSize]);
                n = readSome(file, buffer.get(), std::min(want, chunkSize));
                if (n > 0 && !helperio::writeAll(copy.get(), {buffer.get(), size_t(n)}))
                    throw SourceAccessError::unavailable;
            }
            if (n < 0)
                throw SourceAccessError::unavailable;
            if (n == 0)
                break;
            done += static_cast<uint64_t>(n);
        }
        if (done > static_cast<uint64_t>(maxFileSize))
            throw SourceAccessError::tooLarge;
        struct statx after;
        if (!statusOf(file, after) || after.stx_size != status.stx_size ||
            after.stx_mtime.tv_sec != status.stx_mtime.tv_sec ||
            after.stx_mtime.tv_nsec != status.stx_mtime.tv_nsec || done != status.stx_size)
            throw SourceAccessError::unavailable;
        staged.fd = std::move(copy);
        staged.size = static_cast<size_t>(done);
    });
    return staged;
}

bool StagedFile::writeTo(int out) const
{
    // A larger pipe means fewer hand-overs between us and the reader; the limit is the system's,
    // and a refusal only leaves the pipe as it was.
    if (size > 65536)
        ::fcntl(out, F_SETPIPE_SZ, 1 << 20);
    off_t offset = 0;
    while (static_cast<size_t>(offset) < size) {
        const ssize_t n = ::sendfile(out, fd.get(), &offset, size - static_cast<size_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EINVAL || errno == ENOSYS) && offset == 0)
            return writeThroughBuffer(out);
        if (n <= 0)
            return false;
    }
    return true;
}

// For an output that takes no pages from a file (a terminal, for one).
bool StagedFile::writeThroughBuffer(int out) const
{
    const std::unique_ptr<char[]> buffer(new char[SourceDirectory::chunkSize]);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd.get(), buffer.get(),
                                  std::min(SourceDirectory::chunkSize, size - done),
                                  static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !helperio::writeAll(out, {buffer.get(), size_t(n)}))
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
