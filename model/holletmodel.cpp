#include "holletmodel.h"

#include "layoutavailability.h"
#include "mainthread.h"
#include "recoveryfile.h"
#include "text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

HolletModel::HolletModel(bool automaticallyRefresh, std::optional<QString> draftLocation,
                         std::unique_ptr<CoreClient> coreClient,
                         std::optional<bool> automaticallySave, Services services, QObject *parent)
    : QObject(parent), m_clock(services.clock ? services.clock : Clock::system()),
      m_badge(services.badge ? services.badge : BadgeService::shared())
{
    m_documentLayout = services.documentLayout ? *services.documentLayout
                                               : extract::documentLayoutAvailableHere();

    // Initial values (the observable ones are set where they are declared).
    m_panels = services.panels;
    m_core = std::move(coreClient);
    m_editorSession = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    // Saving follows refreshing unless told otherwise.
    m_automaticSaving = automaticallySave.value_or(automaticallyRefresh);

    // Where the recovery files lie; nothing is created yet.
    const QProcessEnvironment environment =
        services.environment.value_or(QProcessEnvironment::systemEnvironment());
    m_environment = environment;
    const QPointer<HolletModel> weak(this);
    m_recovery = new RecoveryFiles(
        draftLocation.value_or(dataFolder(environment) + QStringLiteral("/editor-drafts.json")),
        m_clock,
        [weak] {
            return weak && weak->m_pages && weak->m_properties
                       ? RecoveryFiles::Drafts{weak->m_pages->all(), weak->m_properties->drafts()}
                       : RecoveryFiles::Drafts{};
        },
        [weak](const QString &sentence) {
            if (weak)
                weak->setError(sentence);
        },
        this);

    // Unsaved work of the last run comes back before anything can write over it.
    RecoveryFiles::Contents recovered = m_recovery->read();
    PageDrafts::Hooks pageHooks;
    pageHooks.keepTab = [weak](const QString &hollet, const QString &id) {
        if (weak)
            weak->keepTab(id, hollet);
    };
    pageHooks.persist = [weak] {
        if (weak)
            weak->persistDrafts();
    };
    pageHooks.reportError = [weak](const QString &sentence) {
        if (weak)
            weak->setError(sentence);
    };
    pageHooks.carryOutside = [weak](const QString &hollet, const QString &id, qint64 from,
                                    qint64 to) {
        if (weak)
            weak->carryRevisionOutsideDrafts(hollet, id, from, to);
    };
    pageHooks.show = [weak](const QString &hollet, const QString &id, const Document &saved) {
        if (!weak)
            return;
        const std::optional<HolletNode> content = weak->contentNode();
        if (content && Text::same(content->id, id) && weak->m_holletID &&
            Text::same(*weak->m_holletID, hollet))
            weak->setDocument(saved);
    };
    pageHooks.refresh = [weak]() -> QCoro::Task<> {
        if (weak)
            co_await weak->refresh();
    };
    pageHooks.bodySaved = [weak](const QString &id) {
        if (weak)
            weak->m_properties->bodySaved(id);
    };
    m_pages = new PageDrafts(std::move(recovered.drafts), m_core.get(), m_clock, m_editorSession,
                             m_automaticSaving, std::move(pageHooks), failureReport(), this);
    connect(m_pages, &PageDrafts::stateChanged, this, &HolletModel::draftStateChanged);
    connect(m_pages, &PageDrafts::saveErrorChanged, this, &HolletModel::saveErrorChanged);
    connect(m_pages, &PageDrafts::savingChanged, this, &HolletModel::savingChanged);
    PropertyDrafts::Hooks propertyHooks;
    propertyHooks.keepTab = [weak](const QString &id) {
        if (weak)
            weak->keepTab(id);
    };
    propertyHooks.persist = [weak] {
        if (weak)
            weak->persistDrafts();
    };
    propertyHooks.flushEditor = [weak]() -> QCoro::Task<bool> {
        if (!weak)
            co_return false;
        co_return co_await weak->flushEditor();
    };
    propertyHooks.saveBody = [weak](QString hollet, QString id) -> QCoro::Task<bool> {
        if (!weak)
            co_return false;
        co_return co_await weak->saveDocument(std::move(hollet), std::move(id), true);
    };
    propertyHooks.hasBodyDraft = [weak](const QString &id) {
        return weak && weak->m_pages->has(id);
    };
    propertyHooks.refresh = [weak]() -> QCoro::Task<> {
        if (weak)
            co_await weak->refresh();
    };
    m_properties =
        new PropertyDrafts(std::move(recovered.propertyDrafts), m_core.get(), m_clock,
                           m_automaticSaving, std::move(propertyHooks), failureReport(), this);
    connect(m_properties, &PropertyDrafts::draftsChanged, this,
            &HolletModel::propertyDraftsChanged);
    connect(m_properties, &PropertyDrafts::saveErrorsChanged, this,
            &HolletModel::propertySaveErrorsChanged);
    SourceActions::Hooks sourceHooks;
    sourceHooks.reportError = [weak](const QString &sentence) {
        if (weak)
            weak->setError(sentence);
    };
    sourceHooks.refresh = [weak]() -> QCoro::Task<> {
        if (weak)
            co_await weak->refresh();
    };
    sourceHooks.refreshAndSelect = [weak](QString id) -> QCoro::Task<> {
        if (weak)
            co_await weak->refreshAndSelect(std::move(id));
    };
    m_sources = new SourceActions(m_core.get(), m_panels,
                                  services.reveal ? services.reveal : RevealService::shared(),
                                  std::move(sourceHooks), this);
    connect(m_sources, &SourceActions::verifyingFoldersChanged, this,
            &HolletModel::verifyingFoldersChanged);
    RecoveryFiles *recovery = m_recovery;
    m_tabs = new OpenTabs(
        std::move(recovered.tabSets),
        [recovery](const OpenTabs::Sets &sets) { recovery->saveTabs(sets); }, this);
    connect(m_tabs, &OpenTabs::setsChanged, this, &HolletModel::tabSetsChanged);
    m_search = new WorkspaceSearch(
        m_core.get(), [weak] { return weak ? weak->m_holletID : std::nullopt; },
        [weak](const QString &sentence) {
            if (weak)
                weak->setError(sentence);
        },
        this);
    connect(m_search, &WorkspaceSearch::textChanged, this, &HolletModel::searchChanged);
    connect(m_search, &WorkspaceSearch::resultsChanged, this, &HolletModel::resultsChanged);

    // Change events refresh; the core's end reaches the error line.
    installCoreCallbacks();

    // Views that show the Inbox count follow these two.
    connect(this, &HolletModel::snapshotChanged, this, &HolletModel::updateBadge);
    connect(this, &HolletModel::holletIDChanged, this, &HolletModel::updateBadge);

    // The 3.0 s ticks and the first refresh.
    if (automaticallyRefresh) {
        m_timer = std::make_unique<QObject>();
        scheduleTick();
        refresh();
    }
}

HolletModel::~HolletModel()
{
    // Callbacks that are still under way find the model gone through their QPointer.
    m_timer.reset();
    // Whatever waits for this model's work ends from the event loop, finding the model gone,
    // instead of staying suspended for ever.
    taskhandle_detail::resumeLater(std::exchange(m_refreshWaiters, {}));
    m_pages->abandonTasks();
    m_properties->abandonTasks();
}

TaskHandle<>::FailureReport HolletModel::failureReport()
{
    const QPointer<HolletModel> self(this);
    return [self](const QString &sentence) {
        if (self)
            self->setError(sentence);
    };
}

QString HolletModel::dataFolder(const QProcessEnvironment &environment)
{
    // Only an absolute path counts: the core resolves the same value, and a relative one would
    // depend on where each process happens to run.
    const QString configured = environment.value(QStringLiteral("HOLLET_DATA_DIR"));
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    QString home = environment.value(QStringLiteral("HOME"));
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        home = QDir::homePath();
    return home + QStringLiteral("/.local/share/Ondrel Hollet");
}

void HolletModel::installCoreCallbacks()
{
    // Both run on the core's thread: they only hand work to the main thread.
    const QPointer<HolletModel> weak(this);
    m_core->setOnChange([weak] {
        onMainThread([weak] {
            if (weak)
                weak->startRefresh();
        });
    });
    m_core->setOnExit([weak] {
        onMainThread([weak] {
            if (!weak)
                return;
            if (weak->m_snapshot)
                weak->setError(coreExitSentence);
            else
                weak->setInitialLoadError(coreExitSentence);
        });
    });
}

void HolletModel::scheduleTick()
{
    m_clock->schedule(refreshInterval, m_timer.get(), [this] {
        // The context is the timer object, so this runs only while the model is there.
        scheduleTick();
        emit ticked();
        startRefresh();
    });
}

void HolletModel::startRefresh()
{
    refresh();
}

std::optional<HolletInfo> HolletModel::hollet() const
{
    if (!m_snapshot || !m_holletID)
        return std::nullopt;
    for (const HolletInfo &info : m_snapshot->hollets) {
        if (Text::same(info.id, *m_holletID))
            return info;
    }
    return std::nullopt;
}

std::optional<HolletNode> HolletModel::selected() const
{
    if (!m_selection)
        return std::nullopt;
    return nodeWithID(*m_selection);
}

std::optional<HolletNode> HolletModel::contentNode() const
{
    std::optional<HolletNode> node = selected();
    if (!node)
        return std::nullopt;
    if (Text::same(node->kind, QStringLiteral("source")) &&
        Text::same(m_sourceMode, QStringLiteral("notes"))) {
        const QList<HolletNode> nodes = hollet()->nodes;
        for (const HolletNode &candidate : nodes) {
            if (Text::same(candidate.kind, QStringLiteral("note")) && candidate.source_id &&
                Text::same(*candidate.source_id, node->id))
                return candidate;
        }
        return std::nullopt;
    }
    return node;
}

void HolletModel::adoptEditor(EditorController *editor)
{
    if (m_existingEditor || !editor)
        return;
    editor->setParent(this);
    m_existingEditor = editor;
}

EditorController *HolletModel::editor()
{
    if (!m_existingEditor && m_editorFactory)
        adoptEditor(m_editorFactory(this));
    return m_existingEditor;
}

void HolletModel::updateBadge()
{
    if (!QCoreApplication::instance())
        return;
    const std::optional<HolletInfo> current = hollet();
    if (current && current->pendingReviews && *current->pendingReviews >= 1)
        m_badge->setLabel(QString::number(*current->pendingReviews));
    else
        m_badge->setLabel(QString());
}
