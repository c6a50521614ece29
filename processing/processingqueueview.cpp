#include "processing/processingqueueview.h"

#include "core/coreclient.h"
#include "core/text.h"

#include <QCollator>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace ProcessingQueueView {

namespace {

bool needsNormalising(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x0300; });
}

// Code points, so that a character beyond the BMP (a surrogate pair) orders after U+E000–U+FFFF.
int codePointOrder(const QString &a, const QString &b)
{
    auto x = a.begin(), y = b.begin();
    const auto xEnd = a.end(), yEnd = b.end();
    auto next = [](QString::const_iterator &it, QString::const_iterator end) -> char32_t {
        const QChar c = *it++;
        if (c.isHighSurrogate() && it != end && it->isLowSurrogate())
            return QChar::surrogateToUcs4(c, *it++);
        return c.unicode();
    };
    while (x != xEnd && y != yEnd) {
        const char32_t p = next(x, xEnd);
        const char32_t q = next(y, yEnd);
        if (p != q)
            return p < q ? -1 : 1;
    }
    if (x == xEnd)
        return y == yEnd ? 0 : -1;
    return 1;
}

} // namespace

int plainOrder(const QString &a, const QString &b)
{
    if (!needsNormalising(a) && !needsNormalising(b))
        return codePointOrder(a, b);
    return codePointOrder(a.normalized(QString::NormalizationForm_C),
                          b.normalized(QString::NormalizationForm_C));
}

bool recentFirst(const ProcessingRow &a, const ProcessingRow &b)
{
    const int time = plainOrder(a.updated_at, b.updated_at);
    if (time != 0)
        return time > 0;
    // The fetch sorts on pool threads: one pair of collators per thread, made once.
    thread_local const QCollator titles = Text::titleCollator();
    thread_local const QCollator exactTitles = [] {
        QCollator collator = Text::titleCollator();
        collator.setCaseSensitivity(Qt::CaseSensitive);
        return collator;
    }();
    if (!Text::same(a.title, b.title)) {
        int order = titles.compare(a.title, b.title);
        // Titles the collation calls equal but that differ still have an order.
        if (order == 0)
            order = exactTitles.compare(a.title, b.title);
        if (order == 0)
            order = plainOrder(a.title, b.title);
        if (order != 0)
            return order < 0;
    }
    return plainOrder(a.id, b.id) < 0;
}

QCoro::Task<ProcessingList> list(CoreClient *core, QString hollet, QString status)
{
    const QJsonObject params{{QStringLiteral("holletId"), hollet},
                             {QStringLiteral("state"), status}};
    ProcessingList list =
        co_await core->call<ProcessingList>(QStringLiteral("processing.list"), params);
    // Collating thousands of titles takes milliseconds at every poll, so the rows are sorted off
    // the window's thread, as a large reply is decoded.
    auto sort = [items = std::move(list.items)]() mutable {
        std::stable_sort(items.begin(), items.end(), &recentFirst);
        return std::move(items);
    };
    QList<ProcessingRow> sorted = co_await QtConcurrent::run(std::move(sort));
    list.items = std::move(sorted);
    co_return list;
}

} // namespace ProcessingQueueView
