#pragma once

// Builds source-folder fixtures at run time (nested folders, hidden entries, links, FIFOs, hard
// links, awkward names, deep chains, large and sparse files), computes the identities and
// fingerprints the helper should report independently of it (from stat), and runs the built
// helper binary with a request on standard input.

#include <QByteArray>
#include <QList>
#include <QJsonObject>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <optional>
#include <span>

namespace SourcesFixture {

QString helperPath();

// A fresh folder in the temporary directory, removed with everything in it (names that are not
// UTF-8 and read-only folders included) when it goes.
class Scratch
{
public:
    Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch();
    QByteArray path() const { return m_path; }

private:
    QByteArray m_path;
};

// Fixture building; each fails the process loudly (qFatal) when the system refuses, since a
// half-built fixture would make every later check meaningless.
void makeFolder(const QByteArray &path);
void writeFile(const QByteArray &path, const QByteArray &bytes);
void makeSparseFile(const QByteArray &path, qint64 size);
void makeFifo(const QByteArray &path);
void makeSymlink(const QByteArray &target, const QByteArray &path);
void makeHardLink(const QByteArray &existing, const QByteArray &path);
// A chain of `depth` folders named `name` below `parent`; returns the deepest folder's path.
QByteArray makeChain(const QByteArray &parent, const QByteArray &name, int depth);
void setModified(const QByteArray &path, double secondsFromNow);

// "device:inode:birth" and the fingerprint, from lstat and the birth time of statx.
QByteArray expectedIdentity(const QByteArray &path);
QByteArray expectedFingerprint(const QByteArray &path);
bool birthTimeKnown(const QByteArray &path);
qint64 fileSize(const QByteArray &path);
QByteArray readWholeFile(const QByteArray &path);
bool exists(const QByteArray &path); // without following a final link

QByteArray request(const QJsonObject &object);
// {operation, root, rootIdentity} with the root's true identity, plus `extra`.
QJsonObject operation(const QString &name, const QByteArray &root, const QJsonObject &extra = {});

struct Result
{
    bool finished = false; // false: still running when the time ran out (then killed)
    bool exited = false;   // ended by exit, not by a signal
    int status = -1;       // exit status when `exited`
    int signal = 0;        // terminating signal otherwise
    QByteArray out;
    QByteArray err; // standard error, read once the helper has ended
};

struct RunOptions
{
    int timeoutMs = 30000;
    bool closedStdout = false;   // the reader has gone before the helper writes
    std::optional<uid_t> asUser; // run under this user (and group) id
};

// One run of the helper, started at once; `wait` gives it time, `result` waits for the end.
class HelperRun
{
public:
    explicit HelperRun(const QByteArray &input, const RunOptions &options = {});
    HelperRun(const HelperRun &) = delete;
    HelperRun &operator=(const HelperRun &) = delete;
    ~HelperRun();

    bool wait(int ms); // true once finished
    // Waits up to ms (the run's own limit when none) for the end; kills the helper after that.
    Result result(std::optional<int> ms = std::nullopt);

    // Moves every run on at once, for up to ms: until all have ended, or with untilOne until
    // at least one has. True when one ended.
    static bool pumpAll(std::span<HelperRun *const> runs, int ms, bool untilOne);

private:
    void pump(int ms);
    bool reapIfEnded();
    void onReady(int fd);
    void readError();

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1; // a memory file, so that standard error never blocks the helper
    int m_pidfd = -1;  // readable once the helper has ended
    QByteArray m_input;
    qsizetype m_written = 0;
    bool m_reaped = false;
    int m_timeoutMs;
    Result m_result;
};

Result run(const QByteArray &input, const RunOptions &options = {});
// `count` runs of one input, `atOnce` at a time (a new one starts as one ends), each killed
// after timeoutMs of its own; the results in the order the runs ended.
QList<Result> runMany(const QByteArray &input, int count, int atOnce, int timeoutMs);
RunOptions timeLimit(int ms);
RunOptions readerClosed();

// A child process that repeats `step` until stopped; `step` may only make system calls.
class Loop
{
public:
    explicit Loop(const std::function<void()> &step);
    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;
    ~Loop();

private:
    pid_t m_pid = -1;
};

int openDescriptorCount();

} // namespace SourcesFixture
