// Against the stand-in core: a workspace created through the panel, searched, its page's
// properties edited and saved by the autosave, refused when changed elsewhere, and a page link.

#include "modeltestsupport.h"

using namespace std::chrono_literals;

namespace {

using Opt = std::optional<QString>;

struct StandIn
{
    TestBundle bundle{QStringLiteral(HOLLET_RESOURCES_DIR)};
    ManualClock clock;
    BadgeService badge;
    ScriptedPanelService panels;
    std::unique_ptr<HolletModel> model;

    void start()
    {
        model = std::make_unique<HolletModel>(
            false, std::nullopt, bundle.client(), true,
            HolletModel::Services{&clock, &badge, bundle.environment(), &panels});
    }
    template <class T> std::optional<T> call(const QString &method, const QJsonObject &params)
    {
        return callCore<T>(*model, method, params);
    }
    std::optional<HolletNode> node(const QString &id) const { return nodeOf(*model, id); }
};

} // namespace

class TestWorkspacesStandIn : public QObject
{
    Q_OBJECT
private slots:
    void createSearchEditAndLink();
};

void TestWorkspacesStandIn::createSearchEditAndLink()
{
    StandIn s;
    s.start();
    QVERIFY(awaitTask(s.model->refresh()).ok());
    QVERIFY(!s.model->holletID());

    // "New Workspace…": the folder is made, registered under its name and opened.
    const QString folder = s.bundle.dir.filePath("Places/Field Notes");
    s.panels.answers = {folder};
    s.model->openHollet(true);
    QTRY_VERIFY(s.model->holletID());
    const QString workspace = *s.model->holletID();
    QCOMPARE(s.model->hollet()->name, QStringLiteral("Field Notes"));

    const auto created = s.call<Created>(
        "page.create",
        {{"holletId", workspace}, {"parentId", QJsonValue()}, {"title", "Untitled"}});
    QVERIFY(created);
    const QString page = created->id;
    QVERIFY(awaitTask(s.model->refresh()).ok());
    QVERIFY(s.node(page));

    // Properties: the autosave 0.7 s after the edit stores them, title included.
    const DocumentProperties edited{QString("Heron sightings"), QString("Spring"),
                                    QStringList{"birds"}, QStringList{}};
    s.model->editProperties(page, edited);
    s.clock.advance(PropertyDrafts::autosaveDelay);
    QTRY_VERIFY(s.model->propertyDrafts().isEmpty());
    QVERIFY(s.model->propertySaveErrors().isEmpty());
    // The core's change event brings the saved state with a later refresh at the latest.
    QTRY_COMPARE(s.node(page)->title, QStringLiteral("Heron sightings"));
    QVERIFY(s.node(page)->properties == edited);

    // Search finds it by the new title; the padded text goes out as typed.
    s.model->setSearch("  heron ");
    QVERIFY(awaitTask(s.model->performSearch()).ok());
    QCOMPARE(s.model->results().size(), 1);
    QCOMPARE(s.model->results().first().id, page);

    // Changed elsewhere while a draft is open: refused, and the draft is kept.
    s.model->editProperties(page, DocumentProperties{QString("Mine"), QString("Spring"),
                                                     QStringList{"birds"}, QStringList{}});
    const qint64 revision = s.node(page)->revision;
    const QJsonObject theirs{{"title", "Heron sightings"}, {"description", "Theirs"}};
    const QJsonObject change{{"kind", "properties"},
                             {"document_id", page},
                             {"expected_revision", revision},
                             {"properties", theirs},
                             {"reason", "Properties edited by owner"}};
    QVERIFY(s.call<QJsonValue>("workflow.apply", {{"holletId", workspace}, {"change", change}}));
    s.clock.advance(PropertyDrafts::autosaveDelay);
    QTRY_COMPARE(s.model->propertySaveErrors().value(page), PropertyDrafts::changedSentence);
    QVERIFY(s.model->propertyDrafts().contains(page));
    s.model->discardProperties(page);
    QTRY_VERIFY(s.node(page)->properties && s.node(page)->properties->description == Opt("Theirs"));
    QVERIFY(s.model->propertyDrafts().isEmpty());

    // A link to the page, as "Copy Link" writes it, opens it.
    const QString markdown = HolletLink::markdown("Heron sightings", workspace, page);
    const QString url = markdown.mid(markdown.indexOf("](") + 2).chopped(1);
    QVERIFY(awaitTask(s.model->openLink(QUrl(url))).ok());
    QCOMPARE(s.model->selection(), Opt(page));
    QTRY_VERIFY(s.model->document() && s.model->document()->id == page);
    QCOMPARE(s.model->error(), Opt());
}

QTEST_GUILESS_MAIN(TestWorkspacesStandIn)
#include "tst_workspacesstandin.moc"
