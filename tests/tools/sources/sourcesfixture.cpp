/*
 * Builds throwaway folder trees, works out from the file system what the helper ought to report
 * about them, and runs the helper as a child process. A HelperRun starts its child in the
 * constructor, but input is sent and output collected only while pumpAll runs, which wait, result
 * and runMany all go through. pumpAll reaps a child only after both of its pipes are closed here,
 * so the collected output is then complete, and standard error is copied at that point. Fixture
 * calls pass their outcome to check, which ends the test process on failure.
 */
#include "sourcesfixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QtGlobal>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace SourcesFixture {

QString helperPath()
{
    return QStringLiteral(HOLLET_BUNDLE_DIR "/Contents/Helpers/HolletSources");
}

static int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::chmod(path, 0700); // a read-only folder cannot lose its entries otherwise
    ::remove(path);
    // A non-zero value would stop nftw, so an entry that cannot be removed does not keep the walk
    // from the others.
    return 0;
}

Scratch::Scratch()
{
    // mkdtemp overwrites the six X characters in this buffer with the name it chose, so the buffer
    // becomes the real path.
    QByteArray base = QDir::tempPath().toUtf8() + "/hollet-sources-XXXXXX";
    if (!::mkdtemp(base.data()))
        qFatal("mkdtemp: %s", std::strerror(errno));
    m_path = base;
}

// Two walks: the first opens up the folders, the second uses FTW_DEPTH so that a folder comes
// after its entries, since remove fails on a folder that still holds something. FTW_PHYS keeps
// both walks from descending through links. 64 bounds the descriptors nftw holds open, not the
// depth it reaches.
Scratch::~Scratch()
{
    // Folders are made writable on the way down, before their entries are removed.
    ::nftw(
        m_path.constData(),
        [](const char *path, const struct stat *status, int type, struct FTW *) {
            if (type == FTW_D && S_ISDIR(status->st_mode))
                ::chmod(path, 0700);
            return 0;
        },
        64, FTW_PHYS);
    ::nftw(m_path.constData(), removeEntry, 64, FTW_DEPTH | FTW_PHYS);
}

// The message reads errno, so callers pass the system call itself as the first argument, with
// nothing in between that could change errno.
static void check(bool ok, const char *what, const QByteArray &path)
{
    if (!ok)
        qFatal("fixture: %s %s: %s", what, path.constData(), std::strerror(errno));
}

void makeFolder(const QByteArray &path)
{
    check(::mkdir(path.constData(), 0755) == 0, "mkdir", path);
}

// Replaces the content of an existing file but keeps its inode, so its identity survives a
// rewrite. Empty bytes skip the loop and leave an empty file.
void writeFile(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "open", path);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A count of zero fails as well, since the loop would otherwise make no progress and never
        // end.
        check(n > 0, "write", path);
        done += n;
    }
    ::close(fd);
}

// ftruncate sets the length without writing data, so the file reads as zeros and even 60,000,000
// bytes take hardly any disk space where the file system supports holes.
void makeSparseFile(const QByteArray &path, qint64 size)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "open", path);
    check(::ftruncate(fd, size) == 0, "ftruncate", path);
    ::close(fd);
}

void makeFifo(const QByteArray &path)
{
    check(::mkfifo(path.constData(), 0644) == 0, "mkfifo", path);
}

// The target is stored as given and not looked up: it may lead nowhere, and a relative one is
// resolved from the folder that holds the link.
void makeSymlink(const QByteArray &target, const QByteArray &path)
{
    check(::symlink(target.constData(), path.constData()) == 0, "symlink", path);
}

void makeHardLink(const QByteArray &existing, const QByteArray &path)
{
    check(::link(existing.constData(), path.constData()) == 0, "link", path);
}

// With name "d" and depth 3 the result is parent/d/d/d; depth 0 creates nothing and returns the
// parent itself.
QByteArray makeChain(const QByteArray &parent, const QByteArray &name, int depth)
{
    QByteArray path = parent;
    for (int i = 0; i < depth; ++i) {
        path += '/' + name;
        makeFolder(path);
    }
    return path;
}

// Works in one nanosecond total so that borrowing between seconds and nanoseconds needs no special
// case. At 100 s and 200,000,000 ns, a shift of -4.5 gives 95,700,000,000, which splits into 95 s
// and 700,000,000 ns. The status change time still moves to the present.
void setModified(const QByteArray &path, double secondsFromNow)
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto shift = qint64(secondsFromNow * 1e9);
    const qint64 target = qint64(now.tv_sec) * 1000000000 + now.tv_nsec + shift;
    struct timespec times[2];
    // With UTIME_OMIT the access time stays as it is and its tv_sec is ignored, so that field can
    // remain unset.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = target / 1000000000;
    times[1].tv_nsec = target % 1000000000;
    check(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) == 0, "utimensat",
          path);
}

static struct stat linkStatus(const QByteArray &path)
{
    struct stat status;
    check(::lstat(path.constData(), &status) == 0, "lstat", path);
    return status;
}

// Gives 0 when the file system reports no birth time; `known` tells that case from a real value.
static qint64 birthNanoseconds(const QByteArray &path, bool *known = nullptr)
{
    struct statx status;
    check(::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status) == 0,
          "statx", path);
    // statx succeeds even when it cannot supply the birth time, so the returned mask has to be
    // looked at before stx_btime is used.
    const bool have = status.stx_mask & STATX_BTIME;
    if (known)
        *known = have;
    return have ? qint64(status.stx_btime.tv_sec) * 1000000000 + status.stx_btime.tv_nsec : 0;
}

// Device 64, inode 12 and a birth at 5 s and 7 ns give "64:12:5000000007". Without a birth time
// the last part is 0.
QByteArray expectedIdentity(const QByteArray &path)
{
    const struct stat status = linkStatus(path);
    return QByteArray::number(qulonglong(status.st_dev)) + ':' +
           QByteArray::number(qulonglong(status.st_ino)) + ':' +
           QByteArray::number(birthNanoseconds(path));
}

// Eight fields joined by colons: the three of the identity, then size, and seconds and nanoseconds
// of modification and status change, without padding. A chmod, write or new hard link changes it,
// so compute it after the last change to the file.
QByteArray expectedFingerprint(const QByteArray &path)
{
    const struct stat status = linkStatus(path);
    return expectedIdentity(path) + ':' + QByteArray::number(qint64(status.st_size)) + ':' +
           QByteArray::number(qint64(status.st_mtim.tv_sec)) + ':' +
           QByteArray::number(qint64(status.st_mtim.tv_nsec)) + ':' +
           QByteArray::number(qint64(status.st_ctim.tv_sec)) + ':' +
           QByteArray::number(qint64(status.st_ctim.tv_nsec));
}

bool birthTimeKnown(const QByteArray &path)
{
    bool known = false;
    birthNanoseconds(path, &known);
    return known;
}

qint64 fileSize(const QByteArray &path)
{
    return linkStatus(path).st_size;
}

// Follows a final link, unlike the lstat-based functions above.
QByteArray readWholeFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "open", path);
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        check(n >= 0, "read", path);
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

bool exists(const QByteArray &path)
{
    struct stat status;
    return ::lstat(path.constData(), &status) == 0;
}

QByteArray request(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject operation(const QString &name, const QByteArray &root, const QJsonObject &extra)
{
    // Starting from `extra` means the three inserts below win over equal keys in it. The root has
    // to exist, because computing its identity ends the process otherwise.
    QJsonObject object = extra;
    object.insert("operation", name);
    object.insert("root", QString::fromUtf8(root));
    object.insert("rootIdentity", QString::fromUtf8(expectedIdentity(root)));
    return object;
}

// Starts the helper through posix_spawn, or through fork when another user is asked for, as
// posix_spawn has no attribute for switching to an arbitrary user. All descriptors are
// close-on-exec and only the dup2 copies survive in the helper; if it kept the write end of its
// own input, it would never see the end of the request.
HelperRun::HelperRun(const QByteArray &input, const RunOptions &options)
    : m_input(input), m_timeoutMs(options.timeoutMs)
{
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        qFatal("pipe2: %s", std::strerror(errno));
    m_stderr = ::memfd_create("helper-stderr", MFD_CLOEXEC);
    if (m_stderr < 0)
        qFatal("memfd_create: %s", std::strerror(errno));
    QByteArray path = helperPath().toLocal8Bit();
    char *argv[] = {path.data(), nullptr};
    const std::optional<uid_t> user = options.asUser;

    if (!user) {
        // posix_spawn shares the address space until the exec instead of copying this
        // process's page tables: on a loaded machine a fork per run is a good part of a run.
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, m_stderr, STDERR_FILENO);
        ::posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE); // as a caller's child gets it; ignoring is inherited
        ::posix_spawnattr_setsigdefault(&attributes, &defaults);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        const int failed = ::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv, environ);
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself, so errno is not used here.
        if (failed)
            qFatal("posix_spawn: %s", std::strerror(failed));
    } else {
        m_pid = ::fork();
    }
    if (m_pid < 0)
        qFatal("fork: %s", std::strerror(errno));
    // Only a forked child gets here with 0; after posix_spawn this process holds the child's real
    // id.
    if (m_pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(m_stderr, STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL); // as a caller's child gets it; ignoring is inherited
        if (user) {
            // Groups go first: once setuid has given up root, the other two calls would be
            // refused.
            if (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)
                ::_exit(127);
        }
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // With the child's ends closed here, reading reaches end of file when the helper closes its
    // output, and writing fails with EPIPE if it quits early.
    m_stdin = in[1];
    m_stdout = out[0];
    ::fcntl(m_stdin, F_SETFL, O_NONBLOCK);
    // The request is only sent later by pumpAll, so the reader is gone before the helper has
    // anything to answer.
    if (options.closedStdout) {
        ::close(m_stdout);
        m_stdout = -1;
    }
    if (m_input.isEmpty()) {
        ::close(m_stdin);
        m_stdin = -1;
    }
}

HelperRun::~HelperRun()
{
    if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_stdin >= 0)
        ::close(m_stdin);
    if (m_stdout >= 0)
        ::close(m_stdout);
    ::close(m_stderr);
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

void HelperRun::pump(int ms)
{
    HelperRun *self = this;
    pumpAll({&self, 1}, ms, false);
}

// Must not run again after success, since the process id may then belong to another process;
// m_reaped guards that. An exit with 2 gives exited, status 2 and signal 0; a SIGKILL gives status
// -1 and signal 9.
bool HelperRun::reapIfEnded()
{
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return false;
    m_reaped = true;
    m_result.finished = true;
    m_result.exited = WIFEXITED(status);
    m_result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    readError();
    return true;
}

void HelperRun::onReady(int fd)
{
    if (fd == m_stdin) {
        const ssize_t n = ::write(m_stdin, m_input.constData() + m_written,
                                  size_t(m_input.size() - m_written));
        if (n > 0)
            m_written += n;
        // Closing after the last byte marks the end of the request. An error such as EPIPE also
        // closes and drops the rest, so a helper that refuses early still gets its status
        // collected.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || m_written == m_input.size()) {
            ::close(m_stdin);
            m_stdin = -1;
        }
    } else if (fd == m_stdout) {
        char buffer[65536];
        // This descriptor is blocking, so there is one read per report from poll; a second one
        // could hang.
        const ssize_t n = ::read(m_stdout, buffer, sizeof buffer);
        if (n > 0) {
            m_result.out.append(buffer, n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            ::close(m_stdout);
            m_stdout = -1;
        }
    }
    // The pidfd: nothing to do here, the exit is reaped on the next round.
}

bool HelperRun::pumpAll(std::span<HelperRun *const> runs, int ms, bool untilOne)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        // Every run's pipes and, once both are closed, the descriptor of its exit, in one wait.
        std::vector<pollfd> fds;
        // Parallel to fds: owners[i] is the run that fds[i] belongs to.
        std::vector<HelperRun *> owners;
        bool ended = false;
        bool running = false;
        bool withoutPidfd = false;
        for (HelperRun *run : runs) {
            if (run->m_reaped)
                continue;
            // Exit is looked at only when both pipes are closed, so a helper that has already
            // ended stays in the loop until its remaining output is read.
            if (run->m_stdin < 0 && run->m_stdout < 0) {
                if (run->reapIfEnded()) {
                    ended = true;
                    continue;
                }
                if (run->m_pidfd < 0)
                    run->m_pidfd = int(::syscall(SYS_pidfd_open, run->m_pid, 0));
                if (run->m_pidfd >= 0) {
                    fds.push_back({run->m_pidfd, POLLIN, 0});
                    owners.push_back(run);
                } else {
                    withoutPidfd = true;
                }
            } else {
                if (run->m_stdin >= 0) {
                    fds.push_back({run->m_stdin, POLLOUT, 0});
                    owners.push_back(run);
                }
                if (run->m_stdout >= 0) {
                    fds.push_back({run->m_stdout, POLLIN, 0});
                    owners.push_back(run);
                }
            }
            running = true;
        }
        if (!running || (untilOne && ended))
            return ended;
        // Checked after the round above, so a call with 0 ms still tries to reap once but moves no
        // data.
        if (deadline.hasExpired())
            return ended;
        // Without a pidfd the exit can only be polled for.
        const int left = int(qMax<qint64>(1, deadline.remainingTime()));
        const int limit = withoutPidfd ? 1 : qMin(left, 1000);
        if (::poll(fds.data(), nfds_t(fds.size()), limit) < 0 && errno != EINTR)
            qFatal("poll: %s", std::strerror(errno));
        for (size_t i = 0; i < fds.size(); ++i) {
            // Any bit counts, not just the requested one: the end of the output can arrive as
            // POLLHUP alone.
            if (fds[i].revents)
                owners[i]->onReady(fds[i].fd);
        }
    }
}

// The helper's writes moved the file offset that both processes share, so a plain read would start
// at the end. pread uses its own offset and starts from 0.
void HelperRun::readError()
{
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(m_stderr, buffer, sizeof buffer, offset);
        if (n <= 0)
            return;
        m_result.err.append(buffer, n);
        offset += n;
    }
}

bool HelperRun::wait(int ms)
{
    pump(ms);
    return m_reaped;
}

// After a timeout the result holds the output read so far, but no standard error, as readError
// runs only on a normal reap. Later calls return the same result.
Result HelperRun::result(std::optional<int> ms)
{
    pump(ms.value_or(m_timeoutMs));
    if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_reaped = true;
        m_result.finished = false;
    }
    return m_result;
}

Result run(const QByteArray &input, const RunOptions &options)
{
    HelperRun helper(input, options);
    return helper.result();
}

QList<Result> runMany(const QByteArray &input, int count, int atOnce, int timeoutMs)
{
    QList<Result> results;
    struct Running
    {
        // HelperRun can be neither copied nor moved, while the vector has to move its elements, so
        // it holds pointers.
        std::unique_ptr<HelperRun> run;
        QDeadlineTimer deadline;
    };
    std::vector<Running> running;
    int started = 0;
    while (started < count || !running.empty()) {
        while (started < count && int(running.size()) < atOnce) {
            running.push_back({std::make_unique<HelperRun>(input, timeLimit(timeoutMs)),
                               QDeadlineTimer(timeoutMs)});
            ++started;
        }
        std::vector<HelperRun *> runs;
        // The wait lasts no longer than the run closest to its limit allows, so that one is killed
        // on time even if no run ends.
        qint64 nearest = timeoutMs;
        for (const Running &r : running) {
            runs.push_back(r.run.get());
            nearest = qMin(nearest, qMax<qint64>(0, r.deadline.remainingTime()));
        }
        HelperRun::pumpAll(runs, int(nearest), true);
        // Ended runs, and runs past their own limit (killed, unfinished), make room.
        for (auto it = running.begin(); it != running.end();) {
            // wait(0) makes one attempt to reap. For an expired run result(0) then kills it and
            // returns it unfinished.
            if (it->run->wait(0) || it->deadline.hasExpired()) {
                results.append(it->run->result(0));
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }
    return results;
}

RunOptions timeLimit(int ms)
{
    RunOptions options;
    options.timeoutMs = ms;
    return options;
}

RunOptions readerClosed()
{
    RunOptions options;
    options.closedStdout = true;
    return options;
}

Loop::Loop(const std::function<void()> &step)
{
    m_pid = ::fork();
    if (m_pid < 0)
        qFatal("fork: %s", std::strerror(errno));
    // The child never leaves this loop, so none of the code after the constructor runs twice.
    if (m_pid == 0) {
        for (;;)
            step();
    }
}

Loop::~Loop()
{
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

// The count includes the descriptor that opendir itself holds, so compare two counts rather than
// reading one as exact.
int openDescriptorCount()
{
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        qFatal("opendir /proc/self/fd: %s", std::strerror(errno));
    int count = 0;
    while (const struct dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(folder);
    return count;
}

} // namespace SourcesFixture
