#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Every failure the application shows carries one complete user-facing sentence.
class HolletError : public std::exception
{
public:
    explicit HolletError(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8())
    {
    }
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A failure that the core link itself produces, or that the core reported.
class CoreFailure : public HolletError
{
public:
    using HolletError::HolletError;
};

// The core's own error reply: it was reached and refused the request (a stale revision, a page
// that is gone). Every other CoreFailure means the core could not be asked or did not answer.
class CoreRefusal : public CoreFailure
{
public:
    using CoreFailure::CoreFailure;
};

// A reply whose result does not have the shape of the record asked for.
class DecodingError : public HolletError
{
public:
    using HolletError::HolletError;
};

// A failure of the operating system: starting the core, writing to it, serialising a request.
class PlatformError : public HolletError
{
public:
    using HolletError::HolletError;
};

namespace CoreSentence {
inline const QString runtimeMissing =
    QStringLiteral("Corvel’s bundled runtime is missing. Replace the app with a complete copy.");
inline const QString coreStopped = QStringLiteral(
    "Corvel’s core stopped. Quit and reopen the app. Your drafts are saved locally.");
inline const QString timedOut = QStringLiteral(
    "The operation timed out. Inspect the current state before retrying a change.");
// A request that changes nothing (CoreClient::changesNothing) has nothing to inspect.
inline const QString readTimedOut =
    QStringLiteral("Corvel’s core took too long to answer. Try again in a moment.");
inline const QString coreExited =
    QStringLiteral("The local core stopped. Reopen Corvel to reconnect.");
inline const QString operationFailed = QStringLiteral("Operation failed.");
inline const QString invalidResponse = QStringLiteral("The core returned an invalid response.");
} // namespace CoreSentence
