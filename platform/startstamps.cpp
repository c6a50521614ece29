/*
 * Keeps named clock readings in one list behind a mutex, so that threads can add to it while
 * another copies it; the environment is asked once whether to record.
 */
#include "platform/startstamps.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

std::mutex stampsMutex;
QList<std::pair<QByteArray, double>> stamps;

} // namespace

bool StartStamps::enabled()
{
    static const bool on = std::getenv("HOLLET_START_STAMPS") != nullptr;
    return on;
}

void StartStamps::mark(const char *what)
{
    if (!enabled())
        return;
    // Read before taking the lock, so that waiting for another thread does not count; 2 s and
    // 500000000 ns give 2500.0 ms.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const double ms = double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    const std::lock_guard lock(stampsMutex);
    for (const auto &stamp : std::as_const(stamps))
        if (stamp.first == what)
            return;
    stamps.append({QByteArray(what), ms});
}

QList<std::pair<QByteArray, double>> StartStamps::taken()
{
    const std::lock_guard lock(stampsMutex);
    return stamps;
}
