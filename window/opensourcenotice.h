#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// One component's entry of the licence index (Licenses/index.json): what the list shows and the
// files that make up its text.
struct OpenSourceNotice
{
    struct File
    {
        QString name; // heading above the file's text
        QString path; // relative to the Licenses folder
    };

    QString id;
    QString title;
    QList<File> files;

    // The separator between two files: two line feeds, 32 "─", two line feeds.
    static QString separator();

    // The whole index: an array of notices, each with "id", "title" and "files" (each with
    // "name" and "path"), all strings where not arrays. Other keys are ignored. A failure gives
    // no detail: the window shows one sentence for every cause.
    static std::optional<QList<OpenSourceNotice>> decodeIndex(const QByteArray &json);

    // Each file's name, two line feeds and its content, joined by the separator. None when a
    // file cannot be read as UTF-8 text.
    std::optional<QString> text(const QString &folder) const;
};
