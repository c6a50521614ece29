#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// A link to one page: "hollet://<workspace id>/<page id>", both ids UUIDs.
struct HolletLink
{
    QString holletID;   // canonical UUID text, lower case
    QString documentID; // canonical UUID text, lower case

    // The link a URL holds, or none when it is not exactly a page link: the scheme "hollet" in any
    // case; no user, password, port, query or fragment (not even an empty one); the host one UUID
    // and the path "/" and one UUID.
    static std::optional<HolletLink> parse(const QUrl &url);

    // "[title](hollet://workspace/page)", the title escaped so that it stays the link's text on
    // one line. The ids are inserted unchanged.
    static QString markdown(const QString &title, const QString &holletID,
                            const QString &documentID);

    friend bool operator==(const HolletLink &, const HolletLink &) = default;
};
