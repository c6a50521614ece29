/*
 * Reads a recovery file into one JSON object, telling an absent file from an unusable one, and
 * finds a free name for setting a file aside.
 */
#include "model/recoveryfile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace RecoveryFile {

State readObject(const QString &path, QJsonObject &object)
{
    object = {};
    QFile file(path);
    // exists follows links and is false for a dangling one; the second test sends that on to open,
    // so it ends as Unreadable, not Missing.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return State::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return State::Unreadable;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return State::Unreadable;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return State::Unreadable;
    object = document.object();
    return State::Read;
}

QString asideName(const QString &path)
{
    const QString first = path + QStringLiteral(".unreadable");
    QString candidate = first;
    // With ".unreadable" and ".unreadable-2" taken, the result ends in "-3"; dangling links count
    // as taken.
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = first + QStringLiteral("-%1").arg(n);
    return candidate;
}

} // namespace RecoveryFile
