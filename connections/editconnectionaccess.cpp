/*
 * Builds a window-modal sheet that edits one grant's access to one workspace. seed() turns the
 * grant into m_access, and the picker and the permissions are handed a pointer to that same
 * object. Their edited signals make updateStates() recompute the review note and the save button
 * from it. save() starts the request, and its outcome comes back through the signals of
 * m_connections: changed may show an error and leaves the sheet open, updated accepts the dialog.
 */
#include "connections/editconnectionaccess.h"

#include "connections/connectionaccesspicker.h"
#include "connections/connectionpermissions.h"
#include "model/holletmodel.h"
#include "platform/textstyle.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The label has no parent yet; the layout it is added to gives it one.
QLabel *note(const QString &text, TextStyle::Font font)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    TextStyle::apply(label, font, QFont::Normal, TextStyle::Colour::secondary);
    return label;
}

} // namespace

// Only the roots come from the workspace's scope; the rights and review settings belong to the
// whole grant. With scopes A (roots r1 and r2) and B (no root_ids), seeding for A gives limited
// with {r1, r2}, while B leaves both fields at their defaults.
ConnectionAccess EditConnectionAccess::seed(const GrantInfo &grant, const QString &holletID)
{
    ConnectionAccess a;
    for (const GrantScopeInfo &scope : grant.scopes) {
        if (scope.hollet_id != holletID)
            continue;
        // A list that is present but empty still counts as limited, with nothing selected, which
        // updateStates() does not let be saved.
        if (scope.root_ids) {
            a.limited = true;
            a.selectedRoots = QSet<QString>(scope.root_ids->begin(), scope.root_ids->end());
        }
        break;
    }
    a.write = grant.can_write != 0;
    a.original = grant.original != 0;
    a.reviewContent = grant.startsReviewingContent();
    a.reviewSources = grant.startsReviewingSources();
    a.process = grant.startsProcessing();
    a.reviewProcessing = grant.startsReviewingProcessing();
    // One named list supplies both iterators below; two separate calls could yield iterators into
    // different lists.
    const QList<QString> rights = grant.effectiveRights();
    a.rights = QSet<QString>(rights.begin(), rights.end());
    return a;
}

// m_access is seeded from the members, as the parameters have been moved from by then. This relies
// on m_grant and m_holletID being declared before m_access.
EditConnectionAccess::EditConnectionAccess(HolletModel *model, GrantInfo grant, QString holletID,
                                           QWidget *parent)
    : QDialog(parent), m_model(model), m_grant(std::move(grant)), m_holletID(std::move(holletID)),
      m_access(seed(m_grant, m_holletID)), m_connections(new Connections(model, this))
{
    setWindowModality(Qt::WindowModal);
    const QString title = QStringLiteral("Access for ") + m_grant.name;
    setWindowTitle(title);
    setAccessibleName(title);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setFixedSize(620, 580);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setSpacing(14);
    column->setContentsMargins(24, 24, 24, 24);
    // The content's layout has to be installed before this call, or the scroll area would not show
    // it.
    scroll->setWidget(content);

    auto *heading = new QLabel(title);
    // The grant's name is part of the title, and automatic detection could render markup in it.
    heading->setTextFormat(Qt::PlainText);
    TextStyle::apply(heading, TextStyle::Font::title2, QFont::Bold);
    column->addWidget(heading);

    std::optional<HolletInfo> hollet;
    if (m_model && m_model->snapshot())
        for (const HolletInfo &h : m_model->snapshot()->hollets)
            if (h.id == m_holletID) {
                hollet = h;
                break;
            }
    // Without the workspace the sheet ends here: the editing widgets stay null and no signal is
    // connected, so a later snapshot does not turn it into an editor.
    if (!hollet) {
        auto *missing =
            new QLabel(QStringLiteral("Open this workspace to edit its connection access."));
        column->addWidget(missing);
        auto *doneButton = new QPushButton(QStringLiteral("Done"));
        doneButton->setAccessibleName(QStringLiteral("Done"));
        connect(doneButton, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
        column->addWidget(doneButton, 0, Qt::AlignLeft);
        column->addStretch();
        return;
    }
    auto *name = new QLabel(hollet->name);
    name->setTextFormat(Qt::PlainText);
    TextStyle::apply(name, TextStyle::Font::headline, QFont::DemiBold);
    column->addWidget(name);
    m_picker = new ConnectionAccessPicker(&m_access);
    m_picker->setNodes(hollet->nodes);
    column->addWidget(m_picker);
    m_permissions = new ConnectionPermissions(&m_access, column, this);
    m_reviewNote = note(QStringLiteral("Changes to review settings affect new actions. Existing "
                                       "pending proposals stay in the inbox."),
                        TextStyle::Font::caption);
    column->addWidget(m_reviewNote);
    if (m_grant.scopes.size() >= 2)
        column->addWidget(note(QStringLiteral("Permissions and review settings apply to all "
                                              "workspaces on this connection."),
                               TextStyle::Font::caption));
    column->addWidget(note(QStringLiteral("Changes take effect on subsequent operations. The "
                                          "existing token and agent configuration stay valid."),
                           TextStyle::Font::callout));
    m_error = new QLabel;
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setAccessibleName(QStringLiteral("Error"));
    TextStyle::apply(m_error, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::red);
    m_error->hide();
    column->addWidget(m_error);
    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    // Buttons in a dialog are auto-default, so a focused Cancel would otherwise take the Enter key
    // from the save button.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject); // Escape rejects too
    m_save = new QPushButton(QStringLiteral("Save access"));
    m_save->setAccessibleName(QStringLiteral("Save access"));
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &EditConnectionAccess::save);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(m_save);
    column->addLayout(buttons);
    column->addStretch();

    connect(m_picker, &ConnectionAccessPicker::edited, this, &EditConnectionAccess::updateStates);
    connect(m_permissions, &ConnectionPermissions::edited, this,
            &EditConnectionAccess::updateStates);
    connect(m_connections, &Connections::changed, this, [this] {
        if (const std::optional<QString> &error = m_connections->error()) {
            m_error->setText(*error);
            m_error->show();
        }
        // Runs with or without an error, because the save button also depends on busy().
        updateStates();
    });
    connect(m_connections, &Connections::updated, this, [this] { done(QDialog::Accepted); });
    // The tree follows the snapshot; the edits do not.
    connect(m_model, &HolletModel::snapshotChanged, this, [this] {
        if (!m_model || !m_model->snapshot())
            return;
        // If the workspace is absent from the new snapshot, the picker keeps the nodes it last
        // had.
        for (const HolletInfo &h : m_model->snapshot()->hollets)
            if (h.id == m_holletID) {
                m_picker->setNodes(h.nodes);
                return;
            }
    });
    // No signal has fired yet, so the seeded state has to be applied once by hand.
    updateStates();
}

void EditConnectionAccess::updateStates()
{
    // The note is created before m_save, so this one test covers both pointers.
    if (!m_save)
        return;
    m_reviewNote->setVisible(m_access.reviews());
    // Limited with no root selected disables saving; limited with one root, or not limited at all,
    // enables it unless a request is running.
    m_save->setEnabled(!m_connections->busy() &&
                       !(m_access.limited && m_access.selectedRoots.isEmpty()));
}

void EditConnectionAccess::save()
{
    // Repeats the button's condition, so that the rule does not rest on the button's state being
    // current.
    if (m_connections->busy() || (m_access.limited && m_access.selectedRoots.isEmpty()))
        return;
    // Sends the grant as it was when the sheet opened, together with the edited access.
    detach(m_connections->update(m_grant, m_holletID, m_access), this);
}
