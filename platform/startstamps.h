#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

// Moments of the start, for the application benchmark, which sets HOLLET_START_STAMPS: each name
// kept once, at its first reaching, as CLOCK_MONOTONIC milliseconds. Without the variable a mark
// costs one test of a flag. Nothing is written anywhere; the benchmark reads them from the
// process itself.
namespace StartStamps {

bool enabled();
// From any thread.
void mark(const char *what);
QList<std::pair<QByteArray, double>> taken();

} // namespace StartStamps
