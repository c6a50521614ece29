#include "platform/allocatorsettings.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <cstdlib> // says whether the C library is glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace AllocatorSettings {

void apply()
{
#ifdef __GLIBC__
    // Left to itself, glibc raises its threshold for mapping a block to the size of each mapped
    // block freed (up to 32 MB), and lets every arena keep twice that free at its top. A large
    // workspace's node list is such a block: once the first was freed, every later list, copy
    // and index stayed in the arena of the pool thread that made it, and each pool thread's arena
    // kept tens of megabytes it had freed. Set, the threshold stays at glibc's own starting
    // value, as in the core.
    ::mallopt(M_MMAP_THRESHOLD, mapThreshold);
#endif
}

void trimWhenQuiet()
{
#ifdef __GLIBC__
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // The timer lives on the application's thread; each request starts its wait again.
    QMetaObject::invokeMethod(
        app,
        [] {
            constexpr int quietMs = 2000;
            static QPointer<QTimer> timer;
            if (!timer) {
                timer = new QTimer(QCoreApplication::instance());
                timer->setSingleShot(true);
                timer->setInterval(quietMs);
                QObject::connect(timer, &QTimer::timeout, [] {
                    QThreadPool::globalInstance()->start([] { ::malloc_trim(0); });
                });
            }
            timer->start();
        },
        Qt::QueuedConnection);
#endif
}

} // namespace AllocatorSettings
