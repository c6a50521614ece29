#pragma once

#include <QImage>

#include <optional>

struct PreviewImage;

// The page image of a "source.preview" reply: none when its data is not strict Base64 or its
// bytes are no image, and the page then shows as unavailable, without an error.
std::optional<QImage> previewPageImage(const PreviewImage &reply);
