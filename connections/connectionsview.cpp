/*
 * Presents the dialog for agent connections: the HTTP endpoint, a form for a new connection, the
 * token just made, and a row for each grant that isn't revoked. The constructor builds the fixed
 * parts once, and rebuild() fills them from the model's snapshot whenever that or the open
 * workspace changes. The picker and the permission groups edit the same m_access, and
 * updateStates() derives from it and from the busy flag what can be clicked. Requests run detached
 * through m_connections, whose signals lead back to updateStates() or rebuild().
 */
#include "connections/connectionsview.h"

#include "connections/connectionaccesspicker.h"
#include "connections/connectionpermissions.h"
#include "connections/editconnectionaccess.h"
#include "model/holletmodel.h"
#include "platform/textstyle.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Plain text matters here because connection names and error messages pass through: a QLabel would
// otherwise detect markup in them and render it.
QLabel *text(const QString &content, TextStyle::Font font,
             TextStyle::Colour colour = TextStyle::Colour::primary,
             QFont::Weight weight = QFont::Normal)
{
    auto *label = new QLabel(content);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    TextStyle::apply(label, font, weight, colour);
    return label;
}

QPushButton *button(const QString &title)
{
    auto *b = new QPushButton(title);
    b->setAccessibleName(title);
    // Push buttons in a QDialog are auto-default, so pressing Enter in the name or port field
    // would click one of them.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// Reads a whole number and leaves the port range to updateStates(). "+8080" gives 8080 and "-1"
// gives -1; an empty text, " 8080" with its blank and "80a" fail the pattern;
// "99999999999999999999" passes it but overflows and gives nothing.
std::optional<qint64> ConnectionsView::readPort(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok); // false on overflow
    if (!ok)
        return std::nullopt;
    return value;
}

// Builds the JSON that a client needs to start the launcher, with the token handed over as an
// environment variable and not as part of the command.
QString ConnectionsView::stdioConfiguration(const QString &command, const QString &token,
                                            const QProcessEnvironment &environment)
{
    QJsonObject env{{"HOLLET_TOKEN", token}};
    // Passed on only when it is set for this process, so the launcher works with the same data
    // directory. Left out, the launcher gets no such variable from the configuration.
    if (environment.contains(QStringLiteral("HOLLET_DATA_DIR")))
        env.insert(QStringLiteral("HOLLET_DATA_DIR"),
                   environment.value(QStringLiteral("HOLLET_DATA_DIR")));
    const QJsonObject document{
        {"mcpServers", QJsonObject{{"corvel", QJsonObject{{"command", command}, {"env", env}}}}}};
    // QJsonObject keeps its keys sorted; "/" occurs only inside strings.
    QString out = QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented));
    // JSON allows "\/" for "/", so a parser reads the same path: "/opt/x" is written as
    // "\/opt\/x".
    out.replace(QLatin1Char('/'), QStringLiteral("\\/"));
    return out;
}

// The model must exist here, since its id is read at once; later handlers check m_model because
// they can run after the model is gone.
ConnectionsView::ConnectionsView(HolletModel *model, AppBundle bundle, QWidget *parent)
    : QDialog(parent), m_model(model), m_bundle(std::move(bundle)), m_holletID(model->holletID()),
      m_connections(new Connections(model, this))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Agent connections"));
    setAccessibleName(QStringLiteral("Agent connections"));
    setFixedSize(720, 640);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(26, 16, 26, 16);
    header->addWidget(text(QStringLiteral("Agent connections"), TextStyle::Font::title2,
                           TextStyle::Colour::primary, QFont::Bold));
    header->addStretch();
    QPushButton *doneButton = button(QStringLiteral("Done"));
    connect(doneButton, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    header->addWidget(doneButton);
    outer->addLayout(header);
    outer->addWidget(TextStyle::divider());

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setSpacing(16);
    column->setContentsMargins(26, 26, 26, 26);
    scroll->setWidget(content);

    column->addWidget(text(QStringLiteral("Stdio is recommended. Use the bundled launcher to "
                                          "connect directly; Access is optional. Keep Corvel "
                                          "running while connected."),
                           TextStyle::Font::body, TextStyle::Colour::secondary));
    column->addWidget(text(QStringLiteral("HTTP · Trusted computers only"),
                           TextStyle::Font::headline, TextStyle::Colour::primary, QFont::DemiBold));
    column->addWidget(text(QStringLiteral("Use HTTP only when you trust every user and app on this "
                                          "computer. After Corvel quits, another local process "
                                          "could take its port and receive your connection token."),
                           TextStyle::Font::callout, TextStyle::Colour::secondary));
    m_address = new QLabel;
    m_address->setTextFormat(Qt::PlainText);
    m_address->setFont(TextStyle::monospaced(TextStyle::Font::body));
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_address->setAccessibleName(QStringLiteral("Address"));
    column->addWidget(m_address);
    m_httpError = text(QString(), TextStyle::Font::callout, TextStyle::Colour::orange);
    column->addWidget(m_httpError);

    auto *disclosure = new QToolButton;
    disclosure->setText(QStringLiteral("Advanced HTTP settings"));
    disclosure->setAccessibleName(QStringLiteral("Advanced HTTP settings"));
    disclosure->setCheckable(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setAutoRaise(true);
    column->addWidget(disclosure);
    auto *advanced = new QWidget;
    auto *advancedColumn = new QVBoxLayout(advanced);
    advancedColumn->setContentsMargins(0, 0, 0, 0);
    auto *portRow = new QHBoxLayout;
    portRow->addWidget(new QLabel(QStringLiteral("Port")));
    m_port = new QLineEdit;
    m_port->setAccessibleName(QStringLiteral("Port"));
    m_port->setFixedWidth(90);
    const std::optional<Snapshot> &snapshot = m_model->snapshot();
    // Without a configured port the field starts at 0, which lies below the accepted range and
    // leaves Apply port disabled until the user types another number.
    m_port->setText(snapshot && snapshot->configuredPort
                        ? QString::number(*snapshot->configuredPort)
                        : QStringLiteral("0"));
    portRow->addWidget(m_port);
    m_apply = button(QStringLiteral("Apply port"));
    m_retry = button(QStringLiteral("Retry"));
    portRow->addWidget(m_apply);
    portRow->addWidget(m_retry);
    portRow->addStretch();
    advancedColumn->addLayout(portRow);
    advancedColumn->addWidget(text(QStringLiteral("Corvel keeps this port across restarts and "
                                                  "updates. Changing it requires updating HTTP "
                                                  "clients."),
                                   TextStyle::Font::caption, TextStyle::Colour::secondary));
    // Hidden to match the unchecked disclosure button; from then on toggled keeps the arrow and
    // this part in step.
    advanced->hide();
    column->addWidget(advanced);
    connect(disclosure, &QToolButton::toggled, this, [disclosure, advanced](bool open) {
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        advanced->setVisible(open);
    });
    // Connected only after the first setText(), because updateStates() uses the caption and the
    // create button, which are made further down.
    connect(m_port, &QLineEdit::textChanged, this, &ConnectionsView::updateStates);
    // Checks just that the text is a number. The range holds because updateStates() runs on each
    // edit and disables the button outside it.
    connect(m_apply, &QPushButton::clicked, this, [this] {
        if (const auto port = readPort(m_port->text()))
            configurePort(port);
    });
    // Sends the port the snapshot has as configured, not the text in the field, so a half-typed
    // number has no effect. Without a configured port the click does nothing.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_model && m_model->snapshot() && m_model->snapshot()->configuredPort)
            configurePort(*m_model->snapshot()->configuredPort);
    });

    m_newSection = new QWidget;
    auto *section = new QVBoxLayout(m_newSection);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(16);
    section->addWidget(TextStyle::divider());
    m_newHeading =
        text(QString(), TextStyle::Font::headline, TextStyle::Colour::primary, QFont::DemiBold);
    section->addWidget(m_newHeading);
    m_nameField = new QLineEdit(m_name);
    m_nameField->setAccessibleName(QStringLiteral("Connection name"));
    m_nameField->setPlaceholderText(QStringLiteral("Connection name"));
    // textEdited reports typing only, so setting the field from code wouldn't write to m_name.
    connect(m_nameField, &QLineEdit::textEdited, this, [this](const QString &t) { m_name = t; });
    section->addWidget(m_nameField);
    m_picker = new ConnectionAccessPicker(&m_access);
    section->addWidget(m_picker);
    // Adds its groups to the section's layout right away, so its place in the constructor decides
    // that they stand between the picker and the caption.
    m_permissions = new ConnectionPermissions(&m_access, section, this);
    m_reviewCaption = text(QStringLiteral("Reviewed actions enter your inbox. Other actions apply "
                                          "directly; both are recorded in the audit log."),
                           TextStyle::Font::caption, TextStyle::Colour::secondary);
    section->addWidget(m_reviewCaption);
    m_create = button(QStringLiteral("Create connection"));
    section->addWidget(m_create, 0, Qt::AlignLeft);
    column->addWidget(m_newSection);
    // Both kinds of edit can change whether the review caption applies, and the picker's can also
    // allow or block creating.
    connect(m_picker, &ConnectionAccessPicker::edited, this, &ConnectionsView::updateStates);
    connect(m_permissions, &ConnectionPermissions::edited, this, &ConnectionsView::updateStates);

    m_tokenSection = new QWidget;
    auto *tokenColumn = new QVBoxLayout(m_tokenSection);
    tokenColumn->setContentsMargins(0, 0, 0, 0);
    tokenColumn->addWidget(text(QStringLiteral("Copy this token now. Corvel stores only its hash."),
                                TextStyle::Font::callout));
    m_token = new QLabel;
    m_token->setTextFormat(Qt::PlainText);
    m_token->setFont(TextStyle::monospaced(TextStyle::Font::caption));
    m_token->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_token->setAccessibleName(QStringLiteral("Token"));
    tokenColumn->addWidget(m_token);
    auto *copyRow = new QHBoxLayout;
    QPushButton *copyToken = button(QStringLiteral("Copy token"));
    QPushButton *copyConfiguration = button(QStringLiteral("Copy stdio configuration"));
    copyRow->addWidget(copyToken);
    copyRow->addWidget(copyConfiguration);
    copyRow->addStretch();
    tokenColumn->addLayout(copyRow);
    column->addWidget(m_tokenSection);
    // The token is looked up at the click and not captured, so the button copies the latest one
    // and does nothing after it was forgotten.
    connect(copyToken, &QPushButton::clicked, this, [this] {
        if (const auto &created = m_connections->created())
            copyText(created->token);
    });
    // Needs the model as well, because its environment tells whether a data directory goes into
    // the configuration.
    connect(copyConfiguration, &QPushButton::clicked, this, [this] {
        if (const auto &created = m_connections->created(); created && m_model)
            copyText(stdioConfiguration(m_bundle.launcherPath(), created->token,
                                        m_model->environment()));
    });

    column->addWidget(TextStyle::divider());
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(12);
    column->addLayout(m_rows);
    column->addStretch();

    // The name and access are copied into the request, so edits made while it runs don't alter
    // what is sent. The workspace is the one open at the click.
    connect(m_create, &QPushButton::clicked, this, [this] {
        if (const auto hollet = m_model ? m_model->hollet() : std::nullopt)
            detach(m_connections->create(m_name, hollet->id, m_access), this);
    });
    // Busy and error changes touch only what can be clicked, so they skip the full rebuild. The
    // end of a create needs it because the token section may have to appear.
    connect(m_connections, &Connections::changed, this, &ConnectionsView::updateStates);
    connect(m_connections, &Connections::createEnded, this, &ConnectionsView::rebuild);
    connect(m_model, &HolletModel::snapshotChanged, this, &ConnectionsView::rebuild);
    connect(m_model, &HolletModel::holletIDChanged, this, &ConnectionsView::holletChanged);
    // Comes last, when every widget that rebuild() and updateStates() use has been made.
    rebuild();
}

// Hands the data object over to the clipboard, which owns it from then on and deletes it.
void ConnectionsView::copyText(const QString &content)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto *data = new QMimeData;
    data->setData(QStringLiteral("text/plain"), content.toUtf8());
    // Both copies carry the token: clipboard managers are asked to keep no history of it.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    clipboard->setMimeData(data);
}

// Drops what belonged to the former workspace: the selected roots, the token on show and an open
// editor. The name and the other permissions stay. If access was limited to branches, it remains
// so with nothing selected, and creating is blocked until a branch is ticked.
void ConnectionsView::holletChanged()
{
    if (!m_model || m_model->holletID() == m_holletID)
        return;
    m_holletID = m_model->holletID();
    m_access.selectedRoots.clear();
    m_connections->forgetCreated();
    // The editor was opened for the former workspace's id, so it is closed as cancelled.
    if (m_editor)
        m_editor->done(QDialog::Rejected);
    // rebuild() passes nodes to the picker only when a workspace is open; this call shows the
    // emptied selection in the other case too.
    m_picker->reload();
    rebuild();
}

// Brings everything that depends on the snapshot up to date and can run any number of times. What
// the user has entered in the name, port and access fields is left alone.
void ConnectionsView::rebuild()
{
    if (!m_model)
        return;
    const std::optional<Snapshot> &snapshot = m_model->snapshot();
    // Port 0 counts as no endpoint, just like a missing snapshot.
    m_address->setText(snapshot && snapshot->port != 0
                           ? QStringLiteral("http://127.0.0.1:%1/mcp").arg(snapshot->port)
                           : QStringLiteral("HTTP unavailable"));
    m_httpError->setVisible(snapshot && snapshot->httpError);
    m_httpError->setText(snapshot && snapshot->httpError ? *snapshot->httpError : QString());
    const std::optional<HolletInfo> hollet = m_model->hollet();
    m_newSection->setVisible(hollet.has_value());
    if (hollet) {
        m_newHeading->setText(QStringLiteral("New connection to ") + hollet->name);
        // The selection survives this: ids live in m_access, and those without a live node show up
        // as unavailable.
        m_picker->setNodes(hollet->nodes);
    }
    const std::optional<GrantCreated> &created = m_connections->created();
    m_tokenSection->setVisible(created.has_value());
    // Emptied along with hiding the section, so the label doesn't keep a forgotten token.
    m_token->setText(created ? created->token : QString());
    rebuildRows();
    // Last, as the new snapshot may come with a finished request and so a different busy state.
    updateStates();
}

void ConnectionsView::updateStates()
{
    m_reviewCaption->setVisible(m_access.reviews());
    const bool busy = m_connections->busy();
    // Limited access without a single root would reach nothing, so it can't be created. Unlimited
    // access passes whatever selectedRoots still holds.
    m_create->setEnabled(!busy && !(m_access.limited && m_access.selectedRoots.isEmpty()));
    const auto port = readPort(m_port->text());
    // Ports below 1024 are the system range. 1023 and 65536 keep the button off; 1024 and 65535
    // are both accepted.
    m_apply->setEnabled(!busy && port && *port >= 1024 && *port <= 65535);
    m_retry->setEnabled(!busy);
}

// Makes all rows anew instead of matching them with the old ones, so a row never shows a mixture
// of two snapshots.
void ConnectionsView::rebuildRows()
{
    // takeAt() hands over the layout item but not its widget, so the two are deleted apart. The
    // widget goes through deleteLater() because a rebuild could start while one of its buttons is
    // still handling a click.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    if (!m_model || !m_model->snapshot())
        return;
    for (const GrantInfo &grant : m_model->snapshot()->grants) {
        // The field has three states here: 0 is active, 1 is revoked and gets no row, and 2 is
        // paused and stays listed so it can be resumed.
        if (grant.revoked == 1)
            continue;
        auto *row = new QWidget;
        row->setAccessibleName(QStringLiteral("Connection ") + grant.name);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *lines = new QVBoxLayout;
        lines->addWidget(
            text(grant.name + (grant.revoked == 2 ? QStringLiteral(" · Paused") : QString()),
                 TextStyle::Font::body));
        // Review settings concern writing, so a grant that can only read doesn't show them.
        if (grant.can_write != 0)
            lines->addWidget(text(QStringLiteral("Content: ") + grant.contentReviewLabel() +
                                      QStringLiteral(" · Source checks: ") +
                                      grant.sourcesReviewLabel(),
                                  TextStyle::Font::caption, TextStyle::Colour::secondary));
        QString summary = QStringLiteral("Read");
        if (grant.can_write != 0)
            summary += QStringLiteral(" · Write");
        if (grant.original != 0)
            summary += QStringLiteral(" · Originals");
        lines->addWidget(text(summary, TextStyle::Font::caption, TextStyle::Colour::secondary));
        for (const GrantScopeInfo &scope : grant.scopes)
            lines->addWidget(
                text(scope.displayText(), TextStyle::Font::caption, TextStyle::Colour::secondary));
        line->addLayout(lines, 1);
        auto *active = new QCheckBox(QStringLiteral("Active"));
        active->setAccessibleName(QStringLiteral("Connection active: ") + grant.name);
        active->setChecked(grant.revoked == 0);
        // Copied for the handlers below: grant refers into the snapshot, which can be replaced
        // before a click comes.
        const QString id = grant.id;
        connect(active, &QCheckBox::clicked, this, [this, id, active](bool on) {
            // The switch shows the snapshot, never the click.
            active->setChecked(!on);
            detach(m_connections->pause(id, !on), this);
        });
        line->addWidget(active);
        // Editing works on the access within the open workspace. A grant without a scope there
        // gets only the Active box and Revoke.
        const bool here =
            m_model->holletID() &&
            std::any_of(grant.scopes.begin(), grant.scopes.end(), [&](const GrantScopeInfo &s) {
                return s.hollet_id == *m_model->holletID();
            });
        if (here) {
            QPushButton *edit = button(QStringLiteral("Edit access"));
            edit->setAccessibleName(QStringLiteral("Edit access: ") + grant.name);
            // Captures the grant by value, so the editor starts from the row as it was shown. The
            // checks allow one editor at a time and need an open workspace, whose id is read at
            // the click.
            connect(edit, &QPushButton::clicked, this, [this, grant] {
                if (m_editor || !m_model || !m_model->holletID())
                    return;
                m_editor = new EditConnectionAccess(m_model, grant, *m_model->holletID(), this);
                // The dialog deletes itself on closing; nothing here does it.
                m_editor->setAttribute(Qt::WA_DeleteOnClose);
                m_editor->open();
            });
            line->addWidget(edit);
        }
        QPushButton *revoke = button(QStringLiteral("Revoke"));
        revoke->setAccessibleName(QStringLiteral("Revoke: ") + grant.name);
        // The row stays until a new snapshot shows the grant as revoked, so a failed request
        // leaves it in place.
        connect(revoke, &QPushButton::clicked, this,
                [this, id] { detach(m_connections->revoke(id), this); });
        line->addWidget(revoke);
        m_rows->addWidget(row);
    }
}

// An empty value sends nothing. The range isn't checked here, so callers pass a port that was
// already accepted or configured.
void ConnectionsView::configurePort(std::optional<qint64> port)
{
    if (port)
        detach(m_connections->configure(*port), this);
}
