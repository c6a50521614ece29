/*
 * Writes recovery files on a low-priority thread of its own, so that callers need not wait for the
 * disk. The calls queue steps that the worker runs one after another, so a file must be marked for
 * keeping aside before the write that would replace it is queued, and a flush reports on the
 * writes queued ahead of it. A failed step surfaces as a sentence, remembered per path until a
 * write to that path succeeds. The worker's maps need no lock because only its thread uses them
 * while it runs.
 */
#include "model/editorrecoverywriter.h"

#include "model/mainthread.h"

#include "core/holleterror.h"
#include "model/recoveryfile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString reason(int error)
{
    QString text = QString::fromLocal8Bit(std::strerror(error));
    // The text ends up in parentheses within a sentence, so "No space left" becomes "no space
    // left".
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// Carries a finished sentence from the step that failed up to RecoveryWorker::write, which catches
// it and hands it to the completion.
class WriteFailure
{
public:
    explicit WriteFailure(QString sentence) : sentence(std::move(sentence)) {}
    QString sentence;
};

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

void createFolder(const QString &folder)
{
    // With the error code passed in, a failure is reported here rather than thrown as a filesystem
    // exception; a folder that already exists is no error.
    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error)
        throw WriteFailure(QStringLiteral("The folder “%1” couldn’t be created (%2).")
                               .arg(folder, reason(error.value())));
}

// Temporary file beside the target, written and synced, then renamed over it; the folder is
// synced too, so that the new name survives a crash.
void writeAtomically(const QString &path, const QByteArray &bytes)
{
    const QString folder = folderOf(path);
    const QString name = QFileInfo(path).fileName();
    auto fail = [&](int error) {
        return WriteFailure(
            QStringLiteral("The file “%1” couldn’t be saved in the folder “%2” (%3).")
                .arg(name, folder, reason(error)));
    };

    // The temporary file sits in the target's folder because a rename cannot cross file systems.
    // mkostemp fills in the X's within this buffer, so the later unlink and rename use the name
    // really created.
    QByteArray temporary =
        QFile::encodeName(folder + QStringLiteral("/.") + name + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw fail(errno);
    // The error number is passed in, and so read before close and unlink can overwrite errno.
    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return fail(error);
    };
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw abandon(errno);
        }
        // write may take only part of the bytes; the loop goes on from where it stopped.
        written += n;
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(fd) != 0)
        throw abandon(errno);
    // abandon is not used from here on, because it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw fail(error);
    }
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw fail(error);
    }
    const int dirFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here is not reported: the new file is already in place under its name.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

bool present(const QString &path)
{
    // exists() follows links and is false for a dangling one, which still occupies the name.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// Whether the regular file at path holds exactly bytes; then its data is made durable too (a
// file found on disk may have been written by someone who did not sync it).
bool holdsDurably(const QString &path, const QByteArray &bytes, bool synced)
{
    // A symbolic link fails to open here and so counts as different, which leads write to replace
    // the link itself with a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info{};
    bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == bytes.size();
    QByteArray held;
    if (same) {
        held.resize(bytes.size());
        qsizetype got = 0;
        while (got < held.size()) {
            const ssize_t n = ::read(fd, held.data() + got, size_t(held.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file became shorter after fstat; the count then falls short and the
            // file counts as different.
            if (n <= 0)
                break;
            got += n;
        }
        same = got == held.size() && held == bytes;
    }
    if (same && !synced)
        same = ::fdatasync(fd) == 0;
    ::close(fd);
    return same;
}

} // namespace

// Lives on the writer's thread; everything here runs there, one step at a time.
class RecoveryWorker : public QObject
{
public:
    // Keeping aside comes first, so that if it fails the old file is left untouched. The
    // completion runs on the worker's thread, not the caller's.
    void write(const EditorRecoveryWriter::Encoder &encode, const QString &path,
               const EditorRecoveryWriter::Completion &completion)
    {
        std::optional<QString> failure;
        try {
            keepAsideIfGuarded(path);
            createFolder(folderOf(path));
            QByteArray bytes;
            try {
                bytes = encode();
            } catch (const HolletError &e) {
                throw WriteFailure(e.message());
            }
            // A file that already holds these bytes is not written again: each write syncs the
            // disk, and the writes before a navigation are waited for.
            const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
            if (!holdsDurably(path, bytes, synced.value(path) == digest))
                writeAtomically(path, bytes);
            // Also noted when the file already held the bytes, so that the next identical write
            // can skip the sync as well.
            synced.insert(path, digest);
            failures.remove(path);
        } catch (const WriteFailure &e) {
            failure = e.sentence;
            failures.insert(path, e.sentence);
        }
        if (completion)
            completion(failure);
    }

    void keepAsideIfGuarded(const QString &path)
    {
        // The guard is dropped once the file is moved or found absent, so later writes replace the
        // file normally. If the move fails the guard stays, and the next write tries again.
        const auto it = guarded.find(path);
        if (it == guarded.end())
            return;
        if (present(path)) {
            const QString aside = RecoveryFile::asideName(path);
            if (::rename(QFile::encodeName(path).constData(),
                         QFile::encodeName(aside).constData()) != 0) {
                throw WriteFailure(
                    QStringLiteral("The unreadable file “%1” couldn’t be kept aside, so it was "
                                   "not replaced (%2).")
                        .arg(QFileInfo(path).fileName(), reason(errno)));
            }
            // Copied out first, because erasing the entry destroys the stored callback.
            const auto keptAside = it.value();
            guarded.erase(it);
            if (keptAside)
                keptAside(aside);
            return;
        }
        guarded.erase(it);
    }

    QHash<QString, QString> failures;
    // The digest of the bytes last written and synced to each file.
    QHash<QString, QByteArray> synced;
    QHash<QString, std::function<void(QString)>> guarded;
};

EditorRecoveryWriter::EditorRecoveryWriter() : m_worker(new RecoveryWorker)
{
    m_thread.setObjectName(QStringLiteral("app.ondrel.hollet.editor-recovery"));
    m_worker->moveToThread(&m_thread);
    m_thread.start(QThread::LowPriority);
}

EditorRecoveryWriter::~EditorRecoveryWriter()
{
    // Queued steps run in order, so this one returns after every write queued before it.
    QMetaObject::invokeMethod(
        m_worker, [] {}, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // Deleted only after wait() has returned, when no step can still be using the worker.
    delete m_worker;
}

void EditorRecoveryWriter::writeEncoded(Encoder encode, const QString &path, Completion completion)
{
    // encode runs later and on the worker's thread, so whatever it captures must still be valid
    // then and must not be changed meanwhile.
    QMetaObject::invokeMethod(
        m_worker,
        [w = m_worker, encode = std::move(encode), path, completion = std::move(completion)] {
            w->write(encode, path, completion);
        },
        Qt::QueuedConnection);
}

QCoro::Task<std::optional<QString>> EditorRecoveryWriter::flush(QString path)
{
    // Shared because QPromise cannot be copied, while both the queued step and the answer need to
    // hold it.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        m_worker,
        [w = m_worker, path, promise] {
            // This is the outcome of the latest write to the path: if one fails and the next
            // succeeds, there is no failure to report, just as for a path never written.
            const auto it = w->failures.constFind(path);
            const std::optional<QString> failure =
                it == w->failures.constEnd() ? std::nullopt : std::optional<QString>(*it);
            // Answered through the main thread's queue, behind the failure reports that the
            // writes before it posted there, so that the flusher's own sentence comes last.
            auto answer = [promise, failure] {
                promise->addResult(failure);
                promise->finish();
            };
            if (QCoreApplication::instance())
                onMainThread(answer);
            else
                answer();
        },
        Qt::QueuedConnection);
    co_return co_await future;
}

void EditorRecoveryWriter::keepAsideBeforeWriting(const QString &path,
                                                  std::function<void(QString)> keptAside)
{
    // Marking the same path again before a write replaces the earlier callback.
    QMetaObject::invokeMethod(
        m_worker,
        [w = m_worker, path, keptAside = std::move(keptAside)] {
            w->guarded.insert(path, keptAside);
        },
        Qt::QueuedConnection);
}
