#pragma once

// What the sheets' tests and pictures share: controls by accessible name, waiting, the scripted
// history peer, an editor host that shows a page or not, generated PDFs and the stand-in core
// with the built helpers.

#include "recordedcore.h"
#include "testpdf.h"

#include <QLabel>

namespace sheets {

template <class T = QWidget> T *named(QWidget *root, const QString &name)
{
    for (T *widget : root->findChildren<T *>()) {
        if (widget->accessibleName() == name)
            return widget;
    }
    return nullptr;
}

inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

inline void settle(int ms = 300)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline QJsonObject revision(const QString &id, qint64 number)
{
    return {{"id", id},
            {"body", "Body " + id},
            {"revision", number},
            {"reason", "Saved"},
            {"created_at", "2026-05-01T10:00:00Z"}};
}

inline QJsonArray revisions(int count, int first = 0)
{
    QJsonArray list;
    for (int i = first; i < first + count; ++i)
        list.append(revision(QStringLiteral("r%1").arg(i), 1000 - i));
    return list;
}

// A page "p" (or a source) in workspace "w", selected; peer.json gets the extra keys.
struct HistoryPeer : PeerModel
{
    HistoryPeer(const QJsonObject &extra, const QString &kind = "page")
        : PeerModel({Fixture::hollet("w", {Fixture::node("p", 3, kind)})},
                    {{"p", QJsonObject{{"id", "p"}, {"body", "now"}, {"revision", 3}}}})
    {
        QJsonObject script{
            {"snapshot", Fixture::snapshot({Fixture::hollet("w", {Fixture::node("p", 3, kind)})})},
            {"pages",
             QJsonObject{{"p", QJsonObject{{"id", "p"}, {"body", "now"}, {"revision", 3}}}}},
            {"defaults", true}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            script.insert(it.key(), it.value());
        bundle.writeData("peer.json", Fixture::json(script));
        select("p");
        loaded("p");
    }
    static QJsonObject history(const QJsonObject &byOffset, const QJsonValue &retention)
    {
        return {{"byParam", QJsonObject{{"page.history",
                                         QJsonObject{{"param", "offset"}, {"replies", byOffset}}}}},
                {"replies", QJsonObject{{"history.retention", retention}}}};
    }
};

// An editor host that either shows the page or not yet.
class ReplacingEditor : public FakeEditor
{
public:
    ReplacingEditor(HolletModel *model, bool showing)
        : FakeEditor(model), m(model), showing(showing)
    {}
    QCoro::Task<bool> replaceBody(QString hollet, QString id, QString text) override
    {
        ++replacements;
        if (!showing)
            co_return false;
        m->setEditorBody(text, hollet, id, 3);
        co_return true;
    }
    HolletModel *m;
    bool showing;
    int replacements = 0;
};

// A PDF of plain text pages, one line each: "Page number 1", ….
inline QByteArray pdfBytes(int pages)
{
    QStringList texts;
    for (int n = 1; n <= pages; ++n)
        texts.append(QStringLiteral("Page number %1").arg(n));
    return TestPdf::pages(texts, 24);
}

// The stand-in core with the built helpers beside it, behind the recorder.
struct StandIn : Recorded
{
    StandIn() : Recorded(Recorded::standIn())
    {
        bundle.linkHelpers(HOLLET_HELPERS_DIR);
        start(false);
    }
    bool select(const QString &id)
    {
        return awaitTask(model->select(id, std::nullopt, false)).ok();
    }
    bool loaded(const QString &id)
    {
        return waitUntil([&] { return model->document() && model->document()->id == id; });
    }
    void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        f.write(bytes);
    }
};

} // namespace sheets
