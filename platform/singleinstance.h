#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class QLocalServer;
class QLocalSocket;

// One running Corvel per data folder, so that a later launch (a link opened from outside) goes to
// the window that is there. The first launch listens on a local socket named after the folder; a
// later launch hands its arguments to it and ends. Each message is one LF-terminated JSON array of
// strings, answered by "ok". The socket is in the abstract namespace, named by the user and the
// folder's resolved path, so every spelling of the folder and every environment of a launch finds
// the same one; both ends check that the other is the same user. (The core's own lock on the
// folder is what keeps two cores apart.)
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

    // The data folder with its symbolic links resolved, also when it does not exist yet (the
    // part that exists is resolved).
    static QString resolvedFolder(const QString &dataFolder);
    // The socket's name in the abstract namespace: the user id and a hash of the resolved folder.
    static QString socketName(const QString &dataFolder);
    // Whether this user's instance for the folder listens; hands nothing over.
    static bool isRunning(const QString &dataFolder);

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

    QString m_name;
    QLocalServer *m_server = nullptr;
};
