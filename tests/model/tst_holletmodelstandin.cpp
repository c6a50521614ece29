// The model against the stand-in core of the application folder: start-up, change events, page
// loads, recovery files beside the core's own data, and the core's end.

#include "../core/snapshotdump.h"
#include "modeltestsupport.h"

using namespace std::chrono_literals;

namespace {

struct StandIn
{
    TestBundle bundle{QStringLiteral(HOLLET_RESOURCES_DIR)};
    ManualClock clock;
    BadgeService badge;
    std::unique_ptr<HolletModel> model;

    void start()
    {
        model = std::make_unique<HolletModel>(
            true, std::nullopt, bundle.client(), std::nullopt,
            HolletModel::Services{&clock, &badge, bundle.environment()});
    }
    template <class T> std::optional<T> call(const QString &method, const QJsonObject &params)
    {
        return callCore<T>(*model, method, params);
    }
    std::optional<HolletNode> node(const QString &id) const { return nodeOf(*model, id); }
};

} // namespace

class TestHolletModelStandIn : public QObject
{
    Q_OBJECT
private slots:
    void openWritePersistAndStop();
    void refreshesAfterChangesEqualAWholeRead();
};

void TestHolletModelStandIn::openWritePersistAndStop()
{
    StandIn s;
    const QString folder = s.bundle.dir.filePath("Notes");
    QDir().mkpath(folder);

    // The first refresh starts the core; a new data folder has no workspace yet.
    s.start();
    QTRY_VERIFY(s.model->snapshot());
    QVERIFY(!s.model->initialLoadError());
    QVERIFY(s.model->snapshot()->hollets.isEmpty());
    QVERIFY(!s.model->holletID());

    // Opening a workspace sends a change event, whose refresh makes it current.
    const auto opened = s.call<Created>("hollet.open", {{"path", folder}});
    QVERIFY(opened);
    const Created workspace = *opened;
    QTRY_COMPARE(s.model->holletID(), std::optional<QString>(workspace.id));
    QCOMPARE(s.model->hollet()->name, QStringLiteral("Notes"));
    QCOMPARE(s.badge.label(), QString());

    const auto created = s.call<Created>(
        "page.create",
        {{"holletId", workspace.id}, {"parentId", QJsonValue()}, {"title", "Untitled"}});
    QVERIFY(created);
    const Created page = *created;
    QTRY_VERIFY(s.node(page.id));

    // A selected page without a loaded document is loaded by the next refresh.
    HolletModelTestAccess::setSelection(*s.model, page.id);
    QVERIFY(awaitTask(s.model->refresh()).ok());
    QCOMPARE(s.model->document()->id, page.id);
    const qint64 loaded = s.model->document()->revision;
    QCOMPARE(loaded, s.node(page.id)->revision);

    // A change made elsewhere reaches the open page through the event and the refresh.
    const QJsonObject update{{"holletId", workspace.id},
                             {"id", page.id},
                             {"expectedRevision", loaded},
                             {"body", "Hello from elsewhere"}};
    QVERIFY(s.call<Document>("page.update", update));
    QTRY_COMPARE(s.model->document()->body, QStringLiteral("Hello from elsewhere"));
    QVERIFY(s.model->document()->revision > loaded);

    // The recovery files lie in the same data folder as the core's store.
    HolletModelTestAccess::drafts(*s.model).insert(page.id, Draft{"Unsaved", 2, workspace.id});
    QVERIFY(awaitTask(s.model->flushRecovery()).value.value_or(false));
    QVERIFY(QFileInfo::exists(s.bundle.dataFile("editor-drafts.json")));

    // The core ends: said once, and every later refresh fails.
    s.model->core()->stop();
    QTRY_COMPARE(s.model->error(), std::optional<QString>(HolletModel::coreExitSentence));
    s.clock.advance(3s);
    QTRY_COMPARE(s.model->error(), std::optional<QString>(CoreSentence::coreStopped));

    // Reopened: the workspace and the unsaved draft are both back.
    s.model.reset();
    s.start();
    QCOMPARE(s.model->drafts().value(page.id).body, QStringLiteral("Unsaved"));
    QTRY_COMPARE(s.model->holletID(), std::optional<QString>(workspace.id));
    QVERIFY(!s.model->error());
}

void TestHolletModelStandIn::refreshesAfterChangesEqualAWholeRead()
{
    StandIn s;
    const QString folder = s.bundle.dir.filePath("Notes");
    QDir().mkpath(folder);
    s.start();
    QTRY_VERIFY(s.model->snapshot());
    const auto opened = s.call<Created>("hollet.open", {{"path", folder}});
    QVERIFY(opened);
    const QString ws = opened->id;
    QStringList pages;
    for (int i = 0; i < 8; ++i) {
        const auto created = s.call<Created>(
            "page.create", {{"holletId", ws}, {"parentId", QJsonValue()}, {"title", QString("Page %1").arg(i)}});
        QVERIFY(created);
        pages.append(created->id);
    }
    // A refresh shows every change made before it was asked for, even while another runs (the
    // core's change events start them too).
    const auto refreshShows = [&s](const std::function<bool()> &shown) {
        return awaitTask(s.model->refresh()).ok() && shown();
    };
    QVERIFY(refreshShows([&] { return s.node(pages.last()).has_value(); }));

    // The model's snapshot after each change equals the whole snapshot read afresh, in its order.
    const auto sameAsWhole = [&s] {
        const std::optional<Snapshot> whole = s.call<Snapshot>("snapshot", {});
        return whole && SnapshotDump::snapshot(*s.model->snapshot()) == SnapshotDump::snapshot(*whole);
    };
    QVERIFY(awaitTask(s.model->moveNodes({*s.node(pages.at(2)), *s.node(pages.at(3))}, ws,
                                         pages.at(1), std::nullopt))
                .ok());
    QCOMPARE(s.node(pages.at(2))->parent_id, std::optional<QString>(pages.at(1)));
    QVERIFY(sameAsWhole());

    // A new page among them, a title, the trash: each refresh ends where a whole read does.
    QVERIFY(s.call<Created>("page.create", {{"holletId", ws}, {"parentId", pages.at(1)}, {"title", "New"}}));
    QVERIFY(s.call<Document>("page.update", {{"holletId", ws}, {"id", pages.at(5)}, {"expectedRevision", s.node(pages.at(5))->revision}, {"title", "Renamed"}}));
    QVERIFY(refreshShows([&] { return s.node(pages.at(5))->title == QLatin1String("Renamed"); }));
    QVERIFY(sameAsWhole());
    QVERIFY(awaitTask(s.model->core()->request("page.trash", {{"holletId", ws}, {"id", pages.at(1)}, {"expectedRevision", s.node(pages.at(1))->revision}})).ok());
    QVERIFY(refreshShows([&] { return s.node(pages.at(2))->isDeleted(); }));
    QVERIFY(sameAsWhole());
    QCOMPARE(s.model->orderedChildren(std::nullopt).size(), 5);

    // A page made through the model shows before the core's record of it; the refreshes after
    // it, and after a change elsewhere, still end where a whole read does.
    QVERIFY(awaitTask(s.model->create(std::nullopt, std::nullopt)).ok());
    QCOMPARE(s.model->orderedChildren(std::nullopt).size(), 6);
    QVERIFY(sameAsWhole());
    QVERIFY(s.call<Document>("page.update", {{"holletId", ws}, {"id", pages.at(6)}, {"expectedRevision", s.node(pages.at(6))->revision}, {"title", "Again"}}));
    QVERIFY(refreshShows([&] { return s.node(pages.at(6))->title == QLatin1String("Again"); }));
    QVERIFY(sameAsWhole());
}

QTEST_GUILESS_MAIN(TestHolletModelStandIn)
#include "tst_holletmodelstandin.moc"
