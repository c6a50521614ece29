#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class QLocalServer;
class QLocalSocket;

// One running Corvel per data folder, so that two cores never share a folder. The first launch
// listens on a local socket named after the folder; a later launch hands its arguments to it and
// ends. Each message is one LF-terminated JSON array of strings, answered by "ok".
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 lineLimit = 64 * 1024;
    static constexpr std::chrono::milliseconds answerTimeout{5000};
    static inline const QString noAnswerSentence = QStringLiteral(
        "Corvel is already running for this data folder but did not answer. Try again in a "
        "moment.");

    enum class Role {
        Primary,   // this process is the one instance (listening when it could)
        Forwarded, // the running instance took the arguments: end this process
        Failed,    // the running instance did not answer: end this process with an error
    };

    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket's path: a name hashed from the data folder, in $XDG_RUNTIME_DIR when set, else
    // in the temporary folder with the user id in the name.
    static QString socketPath(const QString &dataFolder);

    // Becomes the one instance, or hands arguments to the running one and waits for its answer.
    Role start(const QStringList &arguments);
    bool isListening() const;

signals:
    // A later launch's arguments, as it sent them.
    void received(const QStringList &arguments);

private:
    Role forward(QLocalSocket &socket, const QStringList &arguments);
    void accept();
    void read(QLocalSocket *socket);

    QString m_path;
    QLocalServer *m_server = nullptr;
};
