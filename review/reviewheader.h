#pragma once

#include <QWidget>

#include <optional>

// The facts at the top of a proposal: document, path, destination, author, date, status and the
// agent's reason, as a grid of labels and selectable values. Takes plain values; reads nothing.
class ReviewHeader : public QWidget
{
    Q_OBJECT

public:
    // `date` is the core's time stamp; it is shown in the user's current locale and time zone.
    ReviewHeader(const QString &document, const std::optional<QString> &filePath,
                 const std::optional<QString> &destination, const QString &actor,
                 const QString &date, const QString &status, const QString &reason,
                 QWidget *parent = nullptr);
};
