#pragma once

#include <QImage>
#include <QJsonObject>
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

// Asks the core for one page of a source's preview ("source.preview" with params).
QCoro::Task<PreviewPage> loadPreviewPage(CoreClient *core, QJsonObject params);
