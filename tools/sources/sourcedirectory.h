#pragma once

// Safe access to one attached source folder. Nothing below the root is ever resolved by the
// system in one call: every component is opened by descriptor from its verified parent without
// following links, compared with the status record that led to it, and examined again by name
// before a result is returned. Runs for the same folder may overlap and an attacker may rename,
// swap and link entries at any moment; changes are detected, never trusted.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class SourceAccessError { unavailable, tooLarge, busy };

// Owns one file descriptor; closes it when it goes.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd &&other) noexcept : m_fd(other.release()) {}
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset();

private:
    int m_fd = -1;
};

// Status of `name` relative to `dirfd` without following a final link, or of `dirfd` itself when
// `name` is empty. False when the call fails or the file system leaves out a field we rely on.
bool statusAt(int dirfd, const char *name, struct statx &out);
bool statusOf(int fd, struct statx &out);

bool isDirectory(const struct statx &status);
bool isRegularFile(const struct statx &status);
bool sameType(const struct statx &a, const struct statx &b);

// True when the file system reports no birth time for the object, so that its identity may be
// given again to a later object with the same inode number.
bool hasVolatileIdentity(const struct statx &status);

// "device:inode:birth" with the full device number, the inode number and the birth time in
// nanoseconds since 1970 (0 when the file system has none). Throws `unavailable` for a birth time
// outside the signed 64-bit nanosecond range.
std::string sourceIdentity(const struct statx &status);

// Equality of the identity and fingerprint texts of two records, without building them.
bool sameIdentity(const struct statx &a, const struct statx &b);
bool sameFingerprint(const struct statx &a, const struct statx &b);

bool isValidUtf8(std::string_view text);

// A file's bytes, copied into an anonymous memory file and checked in full, so that nothing is
// written out for a file that changed while it was read.
struct StagedFile
{
    Fd fd;
    size_t size = 0;

    // Writes every byte to `out`; false on any failure or short write.
    bool writeTo(int out) const;

private:
    bool writeThroughBuffer(int out) const;
};

struct SourceEntry
{
    std::string relative;
    std::string identity;
    bool folder = false;
    std::string fingerprint;
    bool volatileIdentity = false;
};

// Files and folders of one folder that were left out of a listing because their names are not
// valid UTF-8 (which the caller's JSON cannot carry).
struct UnreadableNames
{
    std::string folder; // relative to the root; empty for the root itself
    size_t count = 0;
};

struct SourceListing
{
    std::vector<SourceEntry> entries;
    std::vector<UnreadableNames> unreadable;
    size_t unreadableTotal = 0;
};

class SourceDirectory
{
public:
    struct FileInfo
    {
        int64_t size = 0;
        std::string fingerprint;
    };

    static constexpr int maxDepth = 128;
    static constexpr size_t maxEntries = 10000;
    static constexpr size_t maxPieces = 129;
    static constexpr int64_t maxFileSize = 52428800;
    static constexpr size_t chunkSize = 65536;

    SourceDirectory(std::string root, std::string identity);
    ~SourceDirectory();
    SourceDirectory(const SourceDirectory &) = delete;
    SourceDirectory &operator=(const SourceDirectory &) = delete;

    SourceListing entries();

    FileInfo info(const std::string &relative, const std::string &identity);
    std::string digest(const std::string &relative, const std::string &identity);
    // The file's bytes (at most maxFileSize), checked and left in a memory file for writing out
    // without a copy.
    StagedFile stage(const std::string &relative, const std::string &identity);

    void claimLock(int32_t pid, const std::string &nonce);
    void releaseLock(int32_t pid, const std::string &nonce);

    static std::string fingerprint(const struct statx &status);
    // The same, for a record whose identity text is already at hand.
    static std::string fingerprint(const std::string &identity, const struct statx &status);

private:
    void verifyRoot() const;
    static Fd openChild(int parent, const char *name, const struct statx &expected);
    void walk(int fd, const std::string &prefix, int depth, SourceListing &listing);

    template <typename Operation>
    void withFile(const std::string &relative, const std::string &identity, bool digestOnly,
                  Operation &&operation);
    template <typename Operation>
    void descend(int parent, const std::vector<std::string> &pieces, size_t index,
                 const std::string &identity, bool digestOnly, Operation &operation);

    Fd openLockFolder() const;

    int fd = -1;
    std::string root;
    std::string identity;
};
