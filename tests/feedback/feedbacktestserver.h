#pragma once

// What the feedback tests share: a certificate authority of the test's own (made with openssl),
// a server certificate it signed and one it did not, and an HTTPS server in the test process.

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// An HTTPS server: answers each request with the next canned reply (the last one repeats) and
// records every connection and request. While held, requests wait for release().
class TestServer : public QTcpServer
{
public:
    QSslConfiguration tls;
    QList<QByteArray> replies;
    int connections = 0;
    QList<QByteArray> requests;
    bool held = false;
    // When set, makes each reply from its request instead of the canned ones.
    std::function<QByteArray(const QByteArray &request)> responder;

    // Answers every request that waits.
    void release()
    {
        held = false;
        const QList<QPointer<QSslSocket>> waiting = std::exchange(m_waiting, {});
        const QHash<QSslSocket *, qsizetype> numbers = std::exchange(m_waitingRequests, {});
        for (const QPointer<QSslSocket> &socket : waiting) {
            if (socket)
                answer(socket, numbers.value(socket.data()));
        }
    }
    int waitingCount() const { return int(m_waiting.size()); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        ++connections;
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(tls);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            qsizetype length = 0;
            for (const QByteArray &line : buffer->left(headEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (buffer->size() < headEnd + 4 + length)
                return;
            requests << *buffer;
            buffer->clear();
            if (held) {
                m_waiting.append(socket);
                m_waitingRequests.insert(socket, requests.size() - 1);
            } else {
                answer(socket, requests.size() - 1);
            }
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    void answer(QSslSocket *socket, qsizetype request)
    {
        if (responder)
            socket->write(responder(requests.value(request)));
        else
            socket->write(replies.size() > 1 ? replies.takeFirst() : replies.value(0));
        socket->disconnectFromHost();
    }

    QList<QPointer<QSslSocket>> m_waiting;
    QHash<QSslSocket *, qsizetype> m_waitingRequests;
};

inline QByteArray httpReply(int status, const QByteArray &body,
                            const QList<QByteArray> &headers = {})
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    for (const QByteArray &header : headers)
        out += header + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out + body;
}

// The test's certificates, made in a temporary folder.
struct TestCertificates
{
    QTemporaryDir dir;
    QSslCertificate authority;
    // The server's identity signed by the authority, and one that only signed itself.
    QSslConfiguration trusted;
    QSslConfiguration stranger;
    QString error; // why making them failed; empty when they are ready

    TestCertificates()
    {
        if (!dir.isValid()) {
            error = QStringLiteral("no temporary folder");
            return;
        }
        QFile extensions(dir.filePath(QStringLiteral("server.ext")));
        if (!extensions.open(QIODevice::WriteOnly)) {
            error = QStringLiteral("cannot write server.ext");
            return;
        }
        extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                         "extendedKeyUsage=serverAuth\n"
                         "basicConstraints=critical,CA:FALSE\n");
        extensions.close();
        const QList<QStringList> steps{
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Feedback Test CA",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"},
            {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
            {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "stranger.key", "-out", "stranger.pem", "-days", "2", "-subj",
             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
        };
        for (const QStringList &arguments : steps) {
            QProcess openssl;
            openssl.setWorkingDirectory(dir.path());
            openssl.start(QStringLiteral("openssl"), arguments);
            if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
                error = QString::fromUtf8(openssl.readAllStandardError());
                if (error.isEmpty())
                    error = QStringLiteral("openssl did not finish");
                return;
            }
        }
        authority = QSslCertificate(read("ca.pem"));
        trusted = serverConfiguration("server.pem", "server.key");
        stranger = serverConfiguration("stranger.pem", "stranger.key");
        if (authority.isNull() || trusted.localCertificate().isNull() ||
            trusted.privateKey().isNull() || stranger.localCertificate().isNull())
            error = QStringLiteral("the certificates do not read back");
    }

private:
    QByteArray read(const char *name) const
    {
        QFile file(dir.filePath(QLatin1String(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QSslConfiguration serverConfiguration(const char *certificate, const char *key) const
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(read(certificate)));
        tls.setPrivateKey(QSslKey(read(key), QSsl::Ec));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        return tls;
    }
};
