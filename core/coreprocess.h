#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

class QSocketNotifier;

// The core's process with pipes for its input and output. Started without Qt's event machinery, so
// that main() can start it before the application object exists (startEarly) and the core loads
// while the application does; the core client adopts that process when it asks for the same one.
// Everything but the starting runs on the core client's thread.
class CoreProcess : public QObject
{
public:
    struct Spec
    {
        QString program;
        QStringList arguments;
        QStringList environment; // NAME=value, the whole environment

        friend bool operator==(const Spec &, const Spec &) = default;
    };
    // A started process, not yet watched.
    struct Started
    {
        Spec spec;
        pid_t pid = -1;
        int input = -1;  // written to
        int output = -1; // read from
    };

    // Starts the program; throws PlatformError with the reason when it can't.
    static Started spawn(const Spec &spec);
    // Started before the application object; a failure is left for the client's own start.
    static void startEarly(const Spec &spec);
    // The early process when it was started as spec asks, else none (one started otherwise is
    // ended). Taken once.
    static std::optional<Started> takeEarly(const Spec &spec);

    explicit CoreProcess(Started started, QObject *parent = nullptr);
    // Closes the process's input and output and leaves a process still running to end on its
    // own: the core finishes its stop after its input closed, whoever goes first.
    ~CoreProcess() override;

    // Called on this object's thread: with each chunk of output (its bytes valid during the call
    // only), and once when the process ended.
    std::function<void(const QByteArray &)> onOutput;
    std::function<void()> onFinished;

    bool running() const { return m_pid > 0; }
    // Queues data for the process's input; false when the input is closed or broken.
    bool write(const QByteArray &data);
    QString errorString() const { return m_error; }
    // Closes the input once everything queued has been written.
    void closeInput();
    void terminate();

private:
    void readOutput();
    void writeInput();
    void reap(bool block);
    void closeInputNow();

    pid_t m_pid;
    int m_input;
    int m_output;
    int m_exitFd = -1; // readable once the process ended (a pidfd), else the output's end tells
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QSocketNotifier *m_exitNotifier = nullptr;
    QByteArray m_pending; // queued input, written up to m_written
    qsizetype m_written = 0;
    bool m_closeWhenWritten = false;
    QString m_error;
};
