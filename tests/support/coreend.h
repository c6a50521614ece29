#pragma once

// The stand-in core finishes its stop on its own after its client has gone, writing into its data
// folder meanwhile: a test waits for that before it removes the folder. A core holds the folder's
// lock (core.lock) until it ends, so the lock being free is the end of every core over it.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// False when a core still held the folder after timeoutMs.
inline bool waitForCoreEnd(const QString &dataDir, int timeoutMs = 60000)
{
    const QByteArray lock = QFile::encodeName(dataDir + QStringLiteral("/core.lock"));
    const int fd = ::open(lock.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    bool free = false;
    while (!(free = ::flock(fd, LOCK_EX | LOCK_NB) == 0) && !deadline.hasExpired())
        QThread::msleep(10);
    ::close(fd);
    return free;
}
