#include "previewpage.h"

#include "records.h"

std::optional<QImage> previewPageImage(const PreviewImage &reply)
{
    const std::optional<QByteArray> bytes = reply.imageBytes();
    QImage image;
    if (!bytes || !image.loadFromData(*bytes))
        return std::nullopt;
    return image;
}
