#pragma once

#include "core/requeststate.h"

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class CoreClient;
struct PreviewImage;

// The page image of a "source.preview" reply: none when its data is not strict Base64 or its
// bytes are no image, and the page then shows as unavailable, without an error.
std::optional<QImage> previewPageImage(const PreviewImage &reply);

// What one page of a source's preview came to: its image (none when the reply has none), or the
// sentence of the request's failure.
struct PreviewPage
{
    std::optional<QImage> image;
    std::optional<QString> error;
};

// One page of a source's preview at a time, for the views that show an original: only the newest
// request's image or failure counts; one it superseded leaves `loading` to the newer.
class PreviewPageLoader : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<QImage> &image() const { return m_page.image; }
    const std::optional<QString> &error() const { return m_page.error; }
    bool loading() const { return m_loading; }

    // Asks the core for a page ("source.preview" with params); what was shown goes.
    void load(CoreClient *core, QJsonObject params);
    // Nothing to ask for: a request running no longer counts; clear drops what was shown.
    void stop(bool clear);

signals:
    void changed();

private:
    QCoro::Task<> fetch(CoreClient *core, QJsonObject params, qint64 generation);

    PreviewPage m_page;
    bool m_loading = false;
    // generation: the requests'.
    RequestState m_request;
};
