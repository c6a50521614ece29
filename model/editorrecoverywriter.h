#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThread>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class RecoveryWorker;

// Writes the recovery files on its own serial thread ("app.ondrel.hollet.editor-recovery"), in
// the order the writes were asked for. Each write replaces one whole file atomically (temporary
// file, fsync, rename), creating missing folders; a failed write leaves the previous file as it
// was. The writer remembers, per file, the failure of its last write until a write succeeds.
class EditorRecoveryWriter
{
public:
    // Receives none when the file was written, else the failure's sentence. Runs on the
    // writer's thread.
    using Completion = std::function<void(std::optional<QString> failure)>;
    // Makes the file's bytes on the writer's thread; may throw HolletError.
    using Encoder = std::function<QByteArray()>;

    EditorRecoveryWriter();
    // Finishes every write queued so far before it returns.
    ~EditorRecoveryWriter();
    EditorRecoveryWriter(const EditorRecoveryWriter &) = delete;
    EditorRecoveryWriter &operator=(const EditorRecoveryWriter &) = delete;

    // Writes a map of records (each with toJson()) as one compact JSON object. The map is copied
    // now; encoding happens on the writer's thread.
    template <class T>
    void write(QMap<QString, T> value, const QString &path, Completion completion);
    void writeEncoded(Encoder encode, const QString &path, Completion completion);

    // Waits until every write queued before it has run; answers the failure recorded for path
    // (none when its last write succeeded or it was never written).
    QCoro::Task<std::optional<QString>> flush(QString path);

    // Guards a file that could not be read: before the next write over it, it is renamed to
    // RecoveryFile::asideName(path), and keptAside receives that path (on the writer's thread).
    // Until the rename succeeds, writes to path fail and leave the file alone. A file that is gone
    // by then needs no keeping and is simply written.
    void keepAsideBeforeWriting(const QString &path, std::function<void(QString)> keptAside);

private:
    QThread m_thread;
    RecoveryWorker *m_worker;
};

template <class T>
void EditorRecoveryWriter::write(QMap<QString, T> value, const QString &path, Completion completion)
{
    writeEncoded(
        [value = std::move(value)]() {
            QJsonObject object;
            for (auto it = value.constBegin(); it != value.constEnd(); ++it)
                object.insert(it.key(), it.value().toJson());
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
        },
        path, std::move(completion));
}
