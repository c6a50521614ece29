// The outline against the stand-in core: a drop through the item model's own drag data, and
// actions taken on the page being typed in, which first save it and raise its revision.

#include "modeltestsupport.h"
#include "window/nativeoutlinecoordinator.h"

#include <QApplication>
#include <QMimeData>
#include <QSettings>
#include <QTest>

namespace {

struct StandIn
{
    TestBundle bundle{QStringLiteral(HOLLET_RESOURCES_DIR)};
    ManualClock clock;
    BadgeService badge;
    std::unique_ptr<HolletModel> model;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<NativeOutline> outline;
    QString hollet;

    bool start()
    {
        model = std::make_unique<HolletModel>(
            false, std::nullopt, bundle.client(), false,
            HolletModel::Services{&clock, &badge, bundle.environment()});
        settings =
            std::make_unique<QSettings>(bundle.dataFile("outline.ini"), QSettings::IniFormat);
        outline = std::make_unique<NativeOutline>(model.get(), settings.get());
        outline->show();
        const QString folder = bundle.dir.filePath("Workspace");
        QDir().mkpath(folder);
        const QJsonObject open{{"path", folder}};
        const auto opened = callCore<Created>(*model, "hollet.open", open);
        if (!opened || !refresh())
            return false;
        hollet = opened->id;
        HolletModelTestAccess::setHolletID(*model, hollet);
        return true;
    }
    bool refresh() { return awaitTask(model->refresh()).ok(); }
    QString create(const QString &title)
    {
        const QJsonObject params{
            {"holletId", hollet}, {"parentId", QJsonValue()}, {"title", title}};
        const auto created = callCore<Created>(*model, "page.create", params);
        return created ? created->id : QString();
    }
    std::optional<HolletNode> node(const QString &id) const { return nodeOf(*model, id); }
    // Opens a page and types into it, as the editor reports it.
    bool typeInto(const QString &id)
    {
        if (!awaitTask(model->select(id)).ok())
            return false;
        if (!QTest::qWaitFor([&] { return model->document() && model->document()->id == id; }))
            return false;
        model->setEditorBody("Typed just now", hollet, id, model->document()->revision);
        return model->dirty();
    }
};

} // namespace

class TestOutlineStandIn : public QObject
{
    Q_OBJECT
private slots:
    void actionsOnThePageBeingTyped()
    {
        StandIn s;
        QVERIFY(s.start());
        const QString a = s.create("Alpha");
        const QString b = s.create("Beta");
        const QString c = s.create("Gamma");
        QVERIFY(s.refresh());
        QTRY_VERIFY(s.outline->indexOf(c).isValid());

        // Trash from the menu at once after typing: the save goes first, then the trash.
        QVERIFY(s.typeInto(a));
        const qint64 before = s.node(a)->revision;
        s.outline->coordinator()->menuAction({a, "trash"});
        QTRY_VERIFY(s.node(a) && s.node(a)->isDeleted());
        QCOMPARE(s.model->error(), std::nullopt);
        QVERIFY(s.node(a)->revision > before + 1); // saved, then trashed

        // Drag the page being typed in onto another one, through the item model's drag data.
        QVERIFY(s.typeInto(b));
        QTRY_VERIFY(s.outline->indexOf(b).isValid());
        QAbstractItemModel *items = s.outline->view()->model();
        std::unique_ptr<QMimeData> data(items->mimeData({s.outline->indexOf(b)}));
        QVERIFY(data);
        QVERIFY(items->canDropMimeData(data.get(), Qt::MoveAction, -1, 0, s.outline->indexOf(c)));
        QVERIFY(items->dropMimeData(data.get(), Qt::MoveAction, -1, 0, s.outline->indexOf(c)));
        QTRY_COMPARE(s.node(b)->parent_id, std::optional<QString>(c));
        QCOMPARE(s.model->error(), std::nullopt);
        QCOMPARE(s.model->drafts().contains(b), false);
        const auto saved = callCore<Document>(*s.model, "page.read",
                                              QJsonObject{{"holletId", s.hollet}, {"id", b}});
        QVERIFY(saved);
        QCOMPARE(saved->body, QStringLiteral("Typed just now"));
        // The moved row is the selection, shown under its new parent.
        QCOMPARE(s.model->selection(), std::optional<QString>(b));
        QCOMPARE(s.model->selectedIDs(), TextSet{b});
        QTRY_COMPARE(s.outline->indexOf(b).parent(), s.outline->indexOf(c));
        QTRY_COMPARE(s.outline->view()->currentIndex(), s.outline->indexOf(b));
    }

    void aChangeElsewhereIsStillRefused()
    {
        StandIn s;
        QVERIFY(s.start());
        const QString a = s.create("Alpha");
        QVERIFY(s.refresh());
        QTRY_VERIFY(s.outline->indexOf(a).isValid());
        QVERIFY(awaitTask(s.model->select(a)).ok());
        // Someone else changes the page after the outline read its revision: the outline still
        // shows the snapshot from before.
        const qint64 seen = s.node(a)->revision;
        const Snapshot old = *s.model->snapshot();
        const QJsonObject update{
            {"holletId", s.hollet}, {"id", a}, {"expectedRevision", seen}, {"body", "Elsewhere"}};
        QVERIFY(callCore<Document>(*s.model, "page.update", update));
        QVERIFY(s.refresh());
        QVERIFY(s.node(a)->revision > seen);
        HolletModelTestAccess::setSnapshot(*s.model, old);
        QTRY_COMPARE(s.outline->coordinator()->nodeOf(s.outline->coordinator()->item(a)).revision,
                     seen);
        s.outline->coordinator()->menuAction({a, "trash"});
        QTRY_VERIFY(s.model->error());
        QVERIFY(s.refresh());
        QVERIFY(!s.node(a)->isDeleted());
    }
};

QTEST_MAIN(TestOutlineStandIn)
#include "tst_outlinestandin.moc"
