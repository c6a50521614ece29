#pragma once

// Reading the recovery files at start-up. Each file is one JSON object from a text key to a
// record; a missing file reads as empty.

#include "core/holleterror.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

namespace RecoveryFile {

enum class State {
    Missing,    // no file: nothing to read
    Read,       // read; entries that did not decode may have been skipped
    Unreadable, // there, but not readable or not one JSON object
};

template <class T> struct Contents
{
    State state = State::Missing;
    QMap<QString, T> entries;
    int skipped = 0; // entries left out because they did not decode
};

// The file's top-level object, or none with the state that says why.
State readObject(const QString &path, QJsonObject &object);

// Entry by entry: an entry that does not decode is skipped and the others are kept.
template <class T> Contents<T> readEntries(const QString &path)
{
    Contents<T> out;
    QJsonObject object;
    out.state = readObject(path, object);
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        try {
            out.entries.insert(it.key(), T::decode(it.value()));
        } catch (const HolletError &) {
            ++out.skipped;
        }
    }
    return out;
}

// As a whole: one entry that does not decode makes the whole file unreadable (empty).
template <class T> Contents<T> readWhole(const QString &path)
{
    Contents<T> out = readEntries<T>(path);
    if (out.skipped > 0) {
        out.state = State::Unreadable;
        out.entries.clear();
    }
    return out;
}

// "<path>.unreadable", or the first of "<path>.unreadable-2", "-3", … that does not exist.
QString asideName(const QString &path);

} // namespace RecoveryFile
