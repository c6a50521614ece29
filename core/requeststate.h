#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// Where a controller's requests stand: whether one that blocks the controls is running, the
// sentence of the last failure, and a generation each new request of a kind takes, so that the
// reply of one overtaken by a newer one is dropped.
struct RequestState
{
    bool busy = false;
    std::optional<QString> error;
    qint64 generation = 0;

    // A new request; the replies of the ones before it are now stale.
    qint64 next() { return ++generation; }
    bool isCurrent(qint64 taken) const { return taken == generation; }
};

// Runs a task to its end without anyone waiting for it (context: whose end the connection follows).
inline void detach(QCoro::Task<> task, QObject *context)
{
    QCoro::connect(std::move(task), context, [] {});
}
