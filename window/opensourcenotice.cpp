/*
 * Decodes the JSON index of licence notices and assembles one notice's full text from files on
 * disk. Decoding is all or nothing: one malformed entry discards the whole list, so the caller
 * never gets a partial index. The text is put together on demand from the decoded file list, with
 * paths resolved against a folder the caller passes, and one unreadable file likewise gives no
 * text at all.
 */
#include "window/opensourcenotice.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace {

// A missing key yields an undefined value, which is not a string, so absent and wrongly typed keys
// both give nullopt. An empty string passes.
std::optional<QString> string(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

QString OpenSourceNotice::separator()
{
    return QStringLiteral("\n\n") + QString(32, QChar(0x2500)) + QStringLiteral("\n\n");
}

std::optional<QList<OpenSourceNotice>> OpenSourceNotice::decodeIndex(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<OpenSourceNotice> notices;
    for (const QJsonValue &entry : document.array()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject object = entry.toObject();
        const auto id = string(object, "id");
        const auto title = string(object, "title");
        const QJsonValue files = object.value(QLatin1String("files"));
        if (!id || !title || !files.isArray())
            return std::nullopt;
        OpenSourceNotice notice{*id, *title, {}};
        for (const QJsonValue &file : files.toArray()) {
            if (!file.isObject())
                return std::nullopt;
            const auto name = string(file.toObject(), "name");
            const auto path = string(file.toObject(), "path");
            if (!name || !path)
                return std::nullopt;
            notice.files.append(File{*name, *path});
        }
        notices.append(std::move(notice));
    }
    return notices;
}

std::optional<QString> OpenSourceNotice::text(const QString &folder) const
{
    // A notice without files gives an empty text, not nullopt.
    QStringList pieces;
    for (const File &file : files) {
        QFile in(folder + u'/' + file.path);
        if (!in.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray bytes = in.readAll();
        // readAll() returns what it got even when the read breaks off, so the device's error state
        // is what tells a short text from a whole one.
        if (in.error() != QFileDevice::NoError)
            return std::nullopt;
        // The content unchanged: a byte order mark stays. Stateless, so that a sequence cut off
        // at the end counts as an error too.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom |
                                                         QStringDecoder::Flag::Stateless);
        const QString content = decoder.decode(bytes);
        if (decoder.hasError())
            return std::nullopt;
        pieces.append(file.name + QStringLiteral("\n\n") + content);
    }
    return pieces.join(separator());
}
