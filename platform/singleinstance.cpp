#include "platform/singleinstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <algorithm>

#include <unistd.h>

namespace {

int remaining(const QDeadlineTimer &deadline)
{
    return int(std::max<qint64>(deadline.remainingTime(), 0));
}

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent), m_path(socketPath(dataFolder))
{}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath(const QString &dataFolder)
{
    const QByteArray hash =
        QCryptographicHash::hash(QDir::cleanPath(dataFolder).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    const QString name = QStringLiteral("ondrel-hollet-") + QString::fromLatin1(hash);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + u'/' + name;
    // The temporary folder is shared: the user id keeps users apart.
    return QDir::tempPath() + QStringLiteral("/ondrel-hollet-%1-%2")
                                  .arg(QString::number(getuid()), QString::fromLatin1(hash));
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

SingleInstance::Role SingleInstance::start(const QStringList &arguments)
{
    // Deciding between connecting, clearing a stale socket and listening is one step for all
    // launches of this folder, so that one never removes the socket another has just made.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.lock();
    for (int attempt = 0; attempt < 2; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(m_path);
        if (socket.waitForConnected(int(answerTimeout.count()))) {
            lock.unlock();
            return forward(socket, arguments);
        }
        // Refused: a socket left by a process that ended without removing it.
        if (socket.error() == QLocalSocket::ConnectionRefusedError)
            QLocalServer::removeServer(m_path);
        auto *server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (server->listen(m_path)) {
            m_server = server;
            connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
            return Role::Primary;
        }
        const bool taken = server->serverError() == QAbstractSocket::AddressInUseError;
        delete server;
        if (!taken)
            break;
    }
    // Without a socket Corvel still starts; only links from outside cannot reach it.
    return Role::Primary;
}

SingleInstance::Role SingleInstance::forward(QLocalSocket &socket, const QStringList &arguments)
{
    QByteArray line =
        QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    line.append('\n');
    socket.write(line);
    const QDeadlineTimer deadline(answerTimeout);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(remaining(deadline))) {
    }
    QByteArray answer;
    for (;;) {
        answer.append(socket.readAll());
        if (answer.contains('\n') || answer.size() > 16)
            break;
        if (!socket.waitForReadyRead(remaining(deadline))) {
            answer.append(socket.readAll());
            break;
        }
    }
    return answer == "ok\n" ? Role::Forwarded : Role::Failed;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // A peer that says nothing does not keep its connection.
        QTimer::singleShot(2 * answerTimeout, socket, [socket] { socket->abort(); });
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket *socket)
{
    if (socket->property("answered").toBool())
        return;
    if (!socket->canReadLine()) {
        // The line limit counts the text before its line feed.
        if (socket->bytesAvailable() > lineLimit)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(lineLimit + 2);
    if (!line.endsWith('\n')) {
        socket->abort();
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        socket->abort();
        return;
    }
    QStringList arguments;
    for (const QJsonValue &value : document.array()) {
        if (!value.isString()) {
            socket->abort();
            return;
        }
        arguments.append(value.toString());
    }
    socket->setProperty("answered", true);
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();
    emit received(arguments);
}
