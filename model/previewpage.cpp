/*
 * Asks the core for one preview image at a time: load and stop each take a new generation number,
 * and fetch stores a reply only while its own number is still current.
 */
#include "model/previewpage.h"

#include "core/coreclient.h"
#include "core/records.h"

#include <QPointer>

std::optional<QImage> previewPageImage(const PreviewImage &reply)
{
    const std::optional<QByteArray> bytes = reply.imageBytes();
    QImage image;
    if (!bytes || !image.loadFromData(*bytes))
        return std::nullopt;
    return image;
}

void PreviewPageLoader::load(CoreClient *core, QJsonObject params)
{
    const qint64 generation = m_request.next();
    m_loading = true;
    m_page = {};
    emit changed();
    detach(fetch(core, std::move(params), generation), this);
}

void PreviewPageLoader::stop(bool clear)
{
    // Taking a number without starting a request makes a running fetch fail its isCurrent test, so
    // its late reply changes nothing.
    m_request.next();
    m_loading = false;
    if (clear)
        m_page = {};
    emit changed();
}

QCoro::Task<> PreviewPageLoader::fetch(CoreClient *core, QJsonObject params, qint64 generation)
{
    const QPointer<PreviewPageLoader> self(this);
    const CoreOutcome<PreviewImage> reply =
        co_await core->attempt<PreviewImage>(QStringLiteral("source.preview"), std::move(params));
    // The loader may be destroyed during the wait, so self is tested before a member is read.
    if (!self || !m_request.isCurrent(generation))
        co_return;
    if (reply)
        m_page.image = previewPageImage(*reply);
    else
        m_page.error = reply.failure;
    m_loading = false;
    emit changed();
}
