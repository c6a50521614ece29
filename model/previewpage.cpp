#include "previewpage.h"

#include "coreclient.h"
#include "records.h"

std::optional<QImage> previewPageImage(const PreviewImage &reply)
{
    const std::optional<QByteArray> bytes = reply.imageBytes();
    QImage image;
    if (!bytes || !image.loadFromData(*bytes))
        return std::nullopt;
    return image;
}

QCoro::Task<PreviewPage> loadPreviewPage(CoreClient *core, QJsonObject params)
{
    const CoreOutcome<PreviewImage> reply =
        co_await core->attempt<PreviewImage>(QStringLiteral("source.preview"), std::move(params));
    PreviewPage page;
    if (reply)
        page.image = previewPageImage(*reply);
    else
        page.error = reply.failure;
    co_return page;
}
