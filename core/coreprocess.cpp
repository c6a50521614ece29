#include "core/coreprocess.h"

#include "core/holleterror.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::mutex earlyMutex;
std::optional<CoreProcess::Started> early;

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

PlatformError startFailure(int error)
{
    return PlatformError(QStringLiteral("Corvel couldn’t start its core (%1).").arg(reason(error)));
}

// A write to a core that has just died must fail as an error, not end the application.
void ignoreBrokenPipes()
{
    static const bool done = [] {
        struct sigaction action {};
        if (::sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) {
            action.sa_handler = SIG_IGN;
            ::sigaction(SIGPIPE, &action, nullptr);
        }
        return true;
    }();
    Q_UNUSED(done);
}

// A write to a pipe whose reader has gone fails with EPIPE and raises no SIGPIPE, whatever handler
// the process has for that signal (a test library's or a host's, which ignoreBrokenPipes leaves in
// place): the signal is held on this thread while writing, and one the write raised is taken back.
ssize_t writeHoldingPipeSignal(int fd, const char *data, size_t size)
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t written = ::write(fd, data, size);
    const int error = errno;
    if (written < 0 && error == EPIPE && !pendingBefore) {
        const timespec now{};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A core left running ends on its own once its input has closed; a thread waits for it, so that
// it leaves no zombie behind while the application goes on.
void reapLater(pid_t pid)
{
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void end(CoreProcess::Started &started)
{
    closeFd(started.input);
    closeFd(started.output);
    if (started.pid > 0) {
        ::kill(started.pid, SIGKILL);
        ::waitpid(started.pid, nullptr, 0);
    }
    started.pid = -1;
}

} // namespace

CoreProcess::Started CoreProcess::spawn(const Spec &spec)
{
    ignoreBrokenPipes();
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw startFailure(errno);
    if (::pipe2(out, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(in[0]);
        ::close(in[1]);
        throw startFailure(error);
    }

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // A session of its own: Ctrl+C in the terminal that started Corvel signals the terminal's
    // group, and the terminal's end its session, but the core must outlive both: the application
    // saves and closes the core's input, and the core finishes its stop on its own, after the
    // application has gone too. Signals come as they would to any program, whatever this one
    // ignores.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                POSIX_SPAWN_SETSIGDEF);

    const QByteArray program = QFile::encodeName(spec.program);
    std::vector<QByteArray> texts;
    texts.push_back(program);
    for (const QString &argument : spec.arguments)
        texts.push_back(argument.toLocal8Bit());
    const std::size_t arguments = texts.size();
    for (const QString &variable : spec.environment)
        texts.push_back(variable.toLocal8Bit());
    std::vector<char *> argv;
    std::vector<char *> envp;
    for (std::size_t i = 0; i < texts.size(); ++i)
        (i < arguments ? argv : envp).push_back(texts[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int error =
        ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    if (error != 0) {
        ::close(in[1]);
        ::close(out[0]);
        throw startFailure(error);
    }
    for (const int fd : {in[1], out[0]})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return Started{spec, pid, in[1], out[0]};
}

void CoreProcess::startEarly(const Spec &spec)
{
    const std::lock_guard lock(earlyMutex);
    if (early)
        return;
    try {
        early = spawn(spec);
    } catch (const PlatformError &) {
        // The client starts the core itself and reports what fails then.
    }
}

std::optional<CoreProcess::Started> CoreProcess::takeEarly(const Spec &spec)
{
    std::optional<Started> taken;
    {
        const std::lock_guard lock(earlyMutex);
        taken = std::exchange(early, std::nullopt);
    }
    if (taken && !(taken->spec == spec)) {
        // Waiting for its first input, it has touched nothing yet.
        end(*taken);
        return std::nullopt;
    }
    return taken;
}

CoreProcess::CoreProcess(Started started, QObject *parent)
    : QObject(parent), m_pid(started.pid), m_input(started.input), m_output(started.output)
{
#ifdef SYS_pidfd_open
    m_exitFd = int(::syscall(SYS_pidfd_open, m_pid, 0));
#endif
    m_readNotifier = new QSocketNotifier(m_output, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &CoreProcess::readOutput);
    m_writeNotifier = new QSocketNotifier(m_input, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &CoreProcess::writeInput);
    if (m_exitFd >= 0) {
        m_exitNotifier = new QSocketNotifier(m_exitFd, QSocketNotifier::Read, this);
        connect(m_exitNotifier, &QSocketNotifier::activated, this, [this] {
            // What the process wrote before it ended comes first.
            readOutput();
            reap(false);
        });
    }
}

CoreProcess::~CoreProcess()
{
    delete m_readNotifier;
    delete m_writeNotifier;
    delete m_exitNotifier;
    closeFd(m_input);
    closeFd(m_output);
    closeFd(m_exitFd);
    if (m_pid > 0)
        reapLater(m_pid);
}

void CoreProcess::readOutput()
{
    if (m_output < 0)
        return;
    // Each read is handed on as it comes, from this buffer. Gathered first, a large reply's
    // pieces went through a block of their own, new memory each time, which the system had to
    // fault in page by page and take back again.
    char buffer[65536];
    bool ended = false;
    for (;;) {
        const ssize_t n = ::read(m_output, buffer, sizeof buffer);
        if (n > 0) {
            if (onOutput)
                onOutput(QByteArray::fromRawData(buffer, n));
            // The handler may have ended the reading.
            if (m_output < 0)
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = n == 0 || errno != EAGAIN;
        break;
    }
    if (ended) {
        delete m_readNotifier;
        m_readNotifier = nullptr;
        closeFd(m_output);
    }
    // Without a pidfd, the end of the output is the end of the process.
    if (ended && m_exitFd < 0)
        reap(true);
}

bool CoreProcess::write(const QByteArray &data)
{
    if (m_input < 0) {
        if (m_error.isEmpty())
            m_error = reason(EPIPE);
        return false;
    }
    m_pending.append(data);
    writeInput();
    return m_error.isEmpty();
}

void CoreProcess::writeInput()
{
    while (m_written < m_pending.size() && m_input >= 0) {
        const ssize_t n = writeHoldingPipeSignal(m_input, m_pending.constData() + m_written,
                                                 size_t(m_pending.size() - m_written));
        if (n >= 0) {
            m_written += n;
        } else if (errno == EAGAIN) {
            break;
        } else if (errno != EINTR) {
            m_error = reason(errno);
            closeInputNow();
        }
    }
    if (m_input < 0 || m_written == m_pending.size()) {
        m_pending.clear();
        m_written = 0;
    } else if (m_written > m_pending.size() / 2) {
        // What was written goes now and then, not after every write: a large request is written
        // in many pieces.
        m_pending.remove(0, m_written);
        m_written = 0;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_pending.isEmpty());
    if (m_pending.isEmpty() && m_closeWhenWritten)
        closeInputNow();
}

void CoreProcess::closeInput()
{
    m_closeWhenWritten = true;
    if (m_pending.isEmpty())
        closeInputNow();
}

void CoreProcess::closeInputNow()
{
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    closeFd(m_input);
}

void CoreProcess::terminate()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
}

void CoreProcess::reap(bool block)
{
    if (m_pid <= 0)
        return;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0)
        return;
    m_pid = -1;
    delete m_exitNotifier;
    m_exitNotifier = nullptr;
    closeFd(m_exitFd);
    closeInputNow();
    m_pending.clear();
    m_written = 0;
    if (onFinished)
        onFinished();
}
