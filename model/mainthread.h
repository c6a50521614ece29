#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

// Runs fn on the main thread's event loop; from any thread. Callers hold the model through a
// QPointer and check it inside fn, so that nothing runs against a model that is gone.
template <class Fn> void onMainThread(Fn fn)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}
