/*
 * Lets the first process for a data folder take over the arguments of later ones. start() first
 * tries to connect: when that works, forward() sends the arguments and waits for the answer,
 * otherwise the process tries to listen itself. In the listening process accept() checks who
 * connected, then read() answers a complete message and emits received(). That side is driven by
 * the event loop, so received() should be connected before events are processed after start().
 */
#include "platform/singleinstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int remaining(const QDeadlineTimer &deadline)
{
    // Not below zero, because the socket's wait functions take -1 as no time limit at all.
    return int(std::max<qint64>(deadline.remainingTime(), 0));
}

// An abstract socket has no file whose permissions keep other users out: each end asks the other.
bool sameUser(qintptr descriptor)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies the user id, not the peer itself; a failed query counts as another user.
    return ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent), m_name(socketName(dataFolder))
{}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::resolvedFolder(const QString &dataFolder)
{
    QString existing = QDir::cleanPath(QDir::current().absoluteFilePath(dataFolder));
    QString rest;
    // Cuts names off the end until what is left exists, then puts them back behind its resolved
    // form. With /a/link pointing to /srv/x, where nothing called new exists, /a/link/new/data
    // leaves /new/data in rest and gives /srv/x/new/data.
    for (;;) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return QDir::cleanPath(canonical + rest);
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash < 0)
            return QDir::cleanPath(existing + rest);
        rest.prepend(existing.mid(slash));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

QString SingleInstance::socketName(const QString &dataFolder)
{
    // Half of the 64 hex digits keeps the name short: 14 characters, up to 10 for the user id, a
    // dash and 32 digits make at most 57, which fits sun_path behind the leading zero byte.
    const QByteArray hash = QCryptographicHash::hash(resolvedFolder(dataFolder).toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(32);
    return QStringLiteral("ondrel-hollet-%1-%2")
        .arg(QString::number(::getuid()), QString::fromLatin1(hash));
}

bool SingleInstance::isRunning(const QString &dataFolder)
{
    const QByteArray name = socketName(dataFolder).toUtf8();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The abstract namespace: a name after a leading zero byte.
    std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    // An abstract name is as long as this length says, and zero bytes after it would count as part
    // of it, so the length has to end exactly at the last character.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
    const bool running =
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 && sameUser(fd);
    ::close(fd);
    return running;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

SingleInstance::Role SingleInstance::start(const QStringList &arguments)
{
    // Binding a name is the kernel's one step: of two launches that both found no instance, one
    // listens and the other connects to it at its next attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QLocalSocket socket;
        socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket.connectToServer(m_name);
        if (socket.waitForConnected(int(answerTimeout.count()))) {
            // Another user's process holding the name is told nothing; Corvel starts without the
            // socket.
            if (!sameUser(socket.socketDescriptor()))
                return Role::Primary;
            return forward(socket, arguments);
        }
        auto *server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
        if (server->listen(m_name)) {
            m_server = server;
            connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
            return Role::Primary;
        }
        // A name taken since the connection attempt is worth another round; any other error ends
        // the loop.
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
    // One deadline covers both the sending and the wait for the answer, so together they get about
    // 5 seconds.
    const QDeadlineTimer deadline(answerTimeout);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(remaining(deadline))) {
    }
    QByteArray answer;
    for (;;) {
        answer.append(socket.readAll());
        if (answer.contains('\n') || answer.size() > 16)
            break;
        if (!socket.waitForReadyRead(remaining(deadline))) {
            // The running instance closes the connection right after answering, so the wait can
            // fail with the answer already buffered.
            answer.append(socket.readAll());
            break;
        }
    }
    return answer == "ok\n" ? Role::Forwarded : Role::Failed;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!sameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // A peer that says nothing does not keep its connection.
        QTimer::singleShot(2 * answerTimeout, socket, [socket] { socket->abort(); });
        // Bytes that arrived before readyRead was connected might give no further signal, so they
        // are looked at here.
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket *socket)
{
    // The socket can signal readyRead again after its answer, and the arguments must be emitted
    // just once.
    if (socket->property("answered").toBool())
        return;
    if (!socket->canReadLine()) {
        // The line limit counts the text before its line feed.
        if (socket->bytesAvailable() > lineLimit)
            socket->abort();
        // The partial line stays in the buffer, since canReadLine() takes nothing out, and the
        // next readyRead checks it again.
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
    // The answer is sent before received() is emitted, so that a slot doing long work does not use
    // up the sender's waiting time.
    socket->flush();
    socket->disconnectFromServer();
    emit received(arguments);
}
