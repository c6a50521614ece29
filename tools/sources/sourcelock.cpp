// The folder's ownership lock: "owner.lock" names the owning process and its token; a flock on
// "owner.guard" serialises the runs that examine and change it.

#include "helperio.h"
#include "request.h"
#include "sourcedirectory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <limits>

using nlohmann::json;

namespace {

constexpr const char *lockFolderName = ".hollet";
constexpr const char *guardName = "owner.guard";
constexpr const char *lockName = "owner.lock";
constexpr size_t lockReadLimit = 4096;
constexpr double freshLockSeconds = 5.0;

Fd openGuard(int folder)
{
    // Never blocks and never becomes a terminal, whatever was put in its place; then only a
    // regular file will do.
    Fd guard(::openat(folder, guardName,
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
    if (guard.get() < 0)
        throw SourceAccessError::unavailable;
    struct statx status;
    if (!statusOf(guard.get(), status) || !isRegularFile(status))
        throw SourceAccessError::unavailable;
    return guard;
}

std::string readLockBytes(int fd)
{
    std::string bytes(lockReadLimit, '\0');
    ssize_t n;
    do {
        n = ::read(fd, bytes.data(), lockReadLimit);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        throw SourceAccessError::unavailable;
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

json parseLock(const std::string &bytes)
{
    return json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

std::optional<int64_t> lockPid(const json &lock)
{
    if (!lock.is_object())
        return std::nullopt;
    const auto pid = lock.find("pid");
    if (pid == lock.end())
        return std::nullopt;
    return wholeNumber(*pid);
}

std::optional<pid_t> usablePid(const json &lock)
{
    const auto pid = lockPid(lock);
    if (!pid || *pid < 1 || *pid > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<pid_t>(*pid);
}

bool belongsTo(const json &lock, int32_t pid, const std::string &nonce)
{
    const auto recorded = lockPid(lock);
    if (!recorded || *recorded != pid)
        return false;
    const auto recordedNonce = lock.find("nonce");
    return recordedNonce != lock.end() && recordedNonce->is_string() &&
           recordedNonce->get_ref<const std::string &>() == nonce;
}

double secondsNow()
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Removes the lock file only when its name still leads to the object that was examined.
void removeExamined(int folder, const struct statx &examined)
{
    struct statx again;
    if (!statusAt(folder, lockName, again) || !sameType(again, examined) ||
        !sameIdentity(again, examined))
        throw SourceAccessError::unavailable;
    if (::unlinkat(folder, lockName, 0) != 0)
        throw SourceAccessError::unavailable;
}

void writeAll(int fd, const std::string &bytes)
{
    if (!helperio::writeAll(fd, bytes))
        throw SourceAccessError::unavailable;
}

} // namespace

Fd SourceDirectory::openLockFolder() const
{
    struct statx status;
    if (!statusAt(fd, lockFolderName, status) || !isDirectory(status))
        throw SourceAccessError::unavailable;
    return openChild(fd, lockFolderName, status);
}

void SourceDirectory::claimLock(int32_t pid, const std::string &nonce)
{
    if (pid < 1 || nonce.empty())
        throw SourceAccessError::unavailable;
    const Fd folder = openLockFolder();
    const Fd guard = openGuard(folder.get());
    int locked;
    do {
        locked = ::flock(guard.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0)
        throw errno == EWOULDBLOCK ? SourceAccessError::busy : SourceAccessError::unavailable;

    struct statx existing;
    if (statusAt(folder.get(), lockName, existing)) {
        const Fd examined = openChild(folder.get(), lockName, existing);
        const json lock = parseLock(readLockBytes(examined.get()));
        if (const auto owner = usablePid(lock)) {
            // EPERM means a live process of another user: still an owner.
            if (::kill(*owner, 0) == 0 || errno != ESRCH)
                throw SourceAccessError::busy;
        } else {
            // A lock without a usable pid may be one being written; give it time.
            const double modified = static_cast<double>(existing.stx_mtime.tv_sec) +
                                    static_cast<double>(existing.stx_mtime.tv_nsec) / 1e9;
            if (secondsNow() - modified < freshLockSeconds)
                throw SourceAccessError::busy;
        }
        removeExamined(folder.get(), existing);
    } else if (errno != ENOENT) {
        throw SourceAccessError::unavailable;
    }

    Fd created(::openat(folder.get(), lockName,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (created.get() < 0) {
        // Only a lock file that appeared meanwhile means another owner; a read-only or full
        // disk must not look like one, or a caller that retries on busy would never stop.
        throw errno == EEXIST ? SourceAccessError::busy : SourceAccessError::unavailable;
    }
    try {
        json lock = json::object();
        lock["pid"] = pid;
        lock["nonce"] = nonce;
        std::string text = lock.dump();
        for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 2))
            text.replace(at, 1, "\\/");
        writeAll(created.get(), text);
        if (::fsync(created.get()) != 0)
            throw SourceAccessError::unavailable;
    } catch (...) {
        // A failed claim leaves no lock file of its own behind.
        created.reset();
        ::unlinkat(folder.get(), lockName, 0);
        throw;
    }
}

void SourceDirectory::releaseLock(int32_t pid, const std::string &nonce)
{
    const Fd folder = openLockFolder();
    const Fd guard = openGuard(folder.get());
    while (::flock(guard.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            throw SourceAccessError::unavailable;
    }

    struct statx existing;
    if (!statusAt(folder.get(), lockName, existing)) {
        if (errno == ENOENT)
            return;
        throw SourceAccessError::unavailable;
    }
    const Fd examined = openChild(folder.get(), lockName, existing);
    const json lock = parseLock(readLockBytes(examined.get()));
    if (!belongsTo(lock, pid, nonce))
        return;
    removeExamined(folder.get(), existing);
}
