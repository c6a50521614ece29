/*
 * Ties names in a folder to the file system objects behind them through statx records. statusAt
 * fills a record, sourceIdentity and fingerprint turn one into text, and sameIdentity and
 * sameFingerprint compare two directly. The constructor opens the root and keeps its descriptor
 * once the identity matches; verifyRoot repeats that check by path, and openChild compares the
 * object it opened with a record taken earlier. In the directory class, mismatches and failed
 * calls here surface as SourceAccessError::unavailable.
 */
#include "sourcedirectory.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace {

// What identities and fingerprints are made of; the birth time is asked for but optional.
constexpr unsigned requiredFields = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
constexpr unsigned wantedFields = requiredFields | STATX_MODE | STATX_BTIME;

template <typename Number> void appendNumber(std::string &out, Number value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// "a/" opens the target of a link "a" even with O_NOFOLLOW; the trailing slashes add nothing
// for a directory, so they are left out of every call on the root path.
std::string withoutTrailingSlashes(const std::string &path)
{
    size_t end = path.size();
    // Stopping at one character keeps the path "/" itself: "a//" becomes "a" and "//" becomes "/".
    while (end > 1 && path[end - 1] == '/')
        --end;
    return path.substr(0, end);
}

} // namespace

Fd &Fd::operator=(Fd &&other) noexcept
{
    // Without this test, assigning an object to itself would close its descriptor and leave -1.
    if (this != &other) {
        reset();
        m_fd = other.release();
    }
    return *this;
}

void Fd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // -1 marks nothing owned, so a second reset or the destructor does not close a number that may
    // by then belong to another open file.
    m_fd = -1;
}

bool statusAt(int dirfd, const char *name, struct statx &out)
{
    // An empty name needs AT_EMPTY_PATH for statx to describe dirfd itself; AT_NO_AUTOMOUNT keeps
    // the lookup from triggering a mount.
    const int flags = *name ? AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT
                            : AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    if (::statx(dirfd, name, flags, wantedFields, &out) != 0)
        return false;
    if ((out.stx_mask & requiredFields) == requiredFields)
        return true;
    errno = EIO; // not ENOENT: the caller may tell a missing name from a failure
    return false;
}

bool statusOf(int fd, struct statx &out)
{
    return statusAt(fd, "", out);
}

bool isDirectory(const struct statx &status)
{
    return S_ISDIR(status.stx_mode);
}

bool isRegularFile(const struct statx &status)
{
    return S_ISREG(status.stx_mode);
}

bool sameType(const struct statx &a, const struct statx &b)
{
    return (a.stx_mode & S_IFMT) == (b.stx_mode & S_IFMT);
}

bool hasVolatileIdentity(const struct statx &status)
{
    return !(status.stx_mask & STATX_BTIME);
}

// Nanoseconds since 1970, 0 when the file system keeps no birth time; throws when out of range.
static int64_t birthNanoseconds(const struct statx &status)
{
    int64_t birth = 0;
    if (status.stx_mask & STATX_BTIME) {
        // Signed 64-bit nanoseconds end in the year 2262, so a later birth time overflows here.
        if (__builtin_mul_overflow(static_cast<int64_t>(status.stx_btime.tv_sec),
                                   int64_t(1000000000), &birth) ||
            __builtin_add_overflow(birth, static_cast<int64_t>(status.stx_btime.tv_nsec), &birth))
            throw SourceAccessError::unavailable;
    }
    return birth;
}

std::string sourceIdentity(const struct statx &status)
{
    const int64_t birth = birthNanoseconds(status);
    std::string text;
    text.reserve(80);
    appendNumber(text, static_cast<uint64_t>(makedev(status.stx_dev_major, status.stx_dev_minor)));
    text += ':';
    appendNumber(text, static_cast<uint64_t>(status.stx_ino));
    text += ':';
    appendNumber(text, birth);
    return text;
}

bool sameIdentity(const struct statx &a, const struct statx &b)
{
    // The birth times come last because reading them can throw; records that differ in device or
    // inode do not get that far.
    return makedev(a.stx_dev_major, a.stx_dev_minor) == makedev(b.stx_dev_major, b.stx_dev_minor) &&
           a.stx_ino == b.stx_ino && birthNanoseconds(a) == birthNanoseconds(b);
}

bool sameFingerprint(const struct statx &a, const struct statx &b)
{
    // The change time is compared too, because a program can set a file's modification time back
    // after an edit, while that very call moves the change time.
    return sameIdentity(a, b) && a.stx_size == b.stx_size &&
           a.stx_mtime.tv_sec == b.stx_mtime.tv_sec && a.stx_mtime.tv_nsec == b.stx_mtime.tv_nsec &&
           a.stx_ctime.tv_sec == b.stx_ctime.tv_sec && a.stx_ctime.tv_nsec == b.stx_ctime.tv_nsec;
}

std::string SourceDirectory::fingerprint(const struct statx &status)
{
    return fingerprint(sourceIdentity(status), status);
}

// For identity 2049:77:0, size 5, modification time 10 s and 3 ns, and change time 11 s and 4 ns,
// the text is 2049:77:0:5:10:3:11:4. sameFingerprint must cover the same fields.
std::string SourceDirectory::fingerprint(const std::string &identity, const struct statx &status)
{
    std::string text;
    text.reserve(identity.size() + 80);
    text += identity;
    text += ':';
    appendNumber(text, static_cast<int64_t>(status.stx_size));
    text += ':';
    appendNumber(text, static_cast<int64_t>(status.stx_mtime.tv_sec));
    text += ':';
    appendNumber(text, static_cast<int64_t>(status.stx_mtime.tv_nsec));
    text += ':';
    appendNumber(text, static_cast<int64_t>(status.stx_ctime.tv_sec));
    text += ':';
    appendNumber(text, static_cast<int64_t>(status.stx_ctime.tv_nsec));
    return text;
}

bool isValidUtf8(std::string_view text)
{
    auto p = reinterpret_cast<const unsigned char *>(text.data());
    const auto end = p + text.size();
    while (p < end) {
        const unsigned lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int follow;
        uint32_t code;
        if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // follow leaves out the lead byte, hence <= and not <: for a text ending in E2 82, end - p
        // is 2 and follow is 2, so it is rejected.
        if (end - p <= follow)
            return false;
        for (int i = 1; i <= follow; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        // Overlong forms and surrogates show in the decoded value: E0 80 80 gives 0, which is
        // below 0x800.
        if (follow == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
            return false;
        if (follow == 3 && (code < 0x10000 || code > 0x10FFFF))
            return false;
        p += follow + 1;
    }
    return true;
}

SourceDirectory::SourceDirectory(std::string rootPath, std::string rootIdentity)
{
    // c_str() is read up to the first zero byte, so a root with one inside would open a different,
    // shorter path.
    if (rootPath.find('\0') != std::string::npos)
        throw SourceAccessError::unavailable;
    Fd opened(::open(withoutTrailingSlashes(rootPath).c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (opened.get() < 0)
        throw SourceAccessError::unavailable;
    struct statx status;
    if (!statusOf(opened.get(), status) || !isDirectory(status) ||
        sourceIdentity(status) != rootIdentity)
        throw SourceAccessError::unavailable;
    root = std::move(rootPath);
    identity = std::move(rootIdentity);
    // Ownership moves to the member after the checks. On an earlier throw Fd closes the
    // descriptor, since the destructor of SourceDirectory does not run when its constructor
    // throws.
    fd = opened.release();
}

SourceDirectory::~SourceDirectory()
{
    if (fd >= 0)
        ::close(fd);
}

// Looks the path up anew instead of asking fd, which would still describe the original folder
// after a rename or replacement.
void SourceDirectory::verifyRoot() const
{
    struct statx status;
    if (!statusAt(AT_FDCWD, withoutTrailingSlashes(root).c_str(), status) || !isDirectory(status) ||
        sourceIdentity(status) != identity)
        throw SourceAccessError::unavailable;
}

Fd SourceDirectory::openChild(int parent, const char *name, const struct statx &expected)
{
    // Without O_NONBLOCK the open would wait for a writer if the name had become a FIFO since
    // expected was taken; with it the open returns and the type comparison below rejects the
    // object.
    int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    if (isDirectory(expected))
        flags |= O_DIRECTORY;
    else if (!isRegularFile(expected))
        throw SourceAccessError::unavailable;
    Fd child(::openat(parent, name, flags));
    if (child.get() < 0)
        throw SourceAccessError::unavailable;
    struct statx status;
    if (!statusOf(child.get(), status) || !sameType(status, expected) ||
        !sameIdentity(status, expected))
        throw SourceAccessError::unavailable;
    return child;
}
