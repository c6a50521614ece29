/*
 * Fills the window's toolbar and keeps it in step with the window's width and the model. The
 * constructor builds the navigation stack, a stretching spacer and the trailing group, then
 * connects the signals that drive later updates. A new snapshot goes through buildNavigation,
 * which either makes the stack again or just calls fillPicker; a changed workspace id goes
 * straight to fillPicker. Making parts anew replaces the picker, the menu button or the search
 * field, so pointers from their accessors must not be kept across such an update.
 */
#include "window/workspacetoolbar.h"

#include "core/text.h"
#include "feedback/feedbackmodel.h"
#include "model/holletmodel.h"
#include "platform/symbolicons.h"
#include "window/knowledgesearchfield.h"
#include "window/workspaceview.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QMenu>
#include <QSignalBlocker>
#include <QToolButton>

// The view must already hold its model and width, since both are read here. It starts at 940,
// below the limit of 1100, so the toolbar is first built compact and widens on a later resize.
WorkspaceToolbar::WorkspaceToolbar(WorkspaceView *view)
    : QToolBar(view), m_view(view), m_model(view->model()),
      m_compact(view->workspaceWidth() < compactBelow)
{
    setObjectName(QStringLiteral("workspaceToolbar"));
    setMovable(false);
    setFloatable(false);
    // Together with the hidden toggle action this keeps the main window's pop-up menu from
    // offering to hide the toolbar.
    setContextMenuPolicy(Qt::PreventContextMenu);
    toggleViewAction()->setVisible(false);

    buildNavigation();

    // Takes up all spare width, which pushes the trailing group to the far edge.
    auto *spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);

    auto *trailing = new QWidget;
    m_trailingLayout = new QHBoxLayout(trailing);
    m_trailingLayout->setContentsMargins(0, 0, 0, 0);
    m_feedback = new QToolButton;
    m_feedback->setText(feedbackLabel);
    m_feedback->setIcon(SymbolIcons::icon(QStringLiteral("bubble.left.and.bubble.right")));
    m_feedback->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_feedback->setToolTip(QStringLiteral("Send feedback"));
    m_feedback->setAccessibleName(feedbackLabel);
    m_feedback->setAutoRaise(true);
    connect(m_feedback, &QToolButton::clicked, this, [this] {
        // The form again instead of the last confirmation, before the sheet shows.
        m_view->feedbackForm()->beginPresentation();
        m_view->setFeedback(true);
    });
    m_trailingLayout->addWidget(m_feedback);
    buildSearchField();
    addWidget(trailing);

    connect(view, &WorkspaceView::workspaceWidthChanged, this, &WorkspaceToolbar::widthChanged);
    connect(m_model, &HolletModel::snapshotChanged, this, &WorkspaceToolbar::buildNavigation);
    connect(m_model, &HolletModel::holletIDChanged, this, &WorkspaceToolbar::fillPicker);
}

void WorkspaceToolbar::widthChanged()
{
    const bool compact = m_view->workspaceWidth() < compactBelow;
    if (compact == m_compact)
        return;
    // Stored before the two builders run, because both choose their widths from it. Resizing from
    // 1200 to 1150 never gets here; 1200 to 1099 does.
    m_compact = compact;
    buildNavigation();
    buildSearchField();
}

void WorkspaceToolbar::buildNavigation()
{
    const auto &snapshot = m_model->snapshot();
    // No snapshot and an empty workspace list both mean no picker; the menu button is made either
    // way.
    const bool withPicker = snapshot && !snapshot->hollets.isEmpty();
    // A refresh keeps the stack and only refills the picker; made anew only when its parts or
    // its widths change.
    if (m_navigation && bool(m_picker) == withPicker &&
        (!m_picker || m_picker->width() == (m_compact ? compactPickerWidth : pickerWidth))) {
        fillPicker();
        return;
    }
    if (m_navigationAction) {
        // Removed at once, so that the spacer is the first action left, but deleted only when
        // control returns to the event loop: a picker whose own signal led here must outlive that
        // signal.
        removeAction(m_navigationAction);
        m_navigationAction->deleteLater(); // takes the old stack with it
    }
    m_navigation = new QWidget;
    auto *layout = new QHBoxLayout(m_navigation);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_picker = nullptr;
    if (withPicker) {
        m_picker = new QComboBox;
        m_picker->setAccessibleName(pickerName);
        m_picker->setFixedWidth(m_compact ? compactPickerWidth : pickerWidth);
        m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // Only a person's choice switches: refilling the picker also changes its index.
        connect(m_picker, &QComboBox::activated, this, [this](int index) {
            const QString id = m_picker->itemData(index).toString();
            const auto &current = m_model->holletID();
            if (current && Text::same(*current, id))
                return;
            m_model->switchHollet(id);
        });
        layout->addWidget(m_picker);
        fillPicker();
    }
    m_menu = new QToolButton;
    m_menu->setIcon(SymbolIcons::icon(QStringLiteral("plus")));
    m_menu->setToolTip(menuHelp);
    m_menu->setAccessibleName(menuHelp);
    m_menu->setPopupMode(QToolButton::InstantPopup);
    m_menu->setAutoRaise(true);
    auto *menu = new QMenu(m_menu);
    menu->addAction(QStringLiteral("New Workspace…"), this, [this] { m_model->openHollet(true); });
    menu->addAction(QStringLiteral("Open Workspace…"), this,
                    [this] { m_model->openHollet(false); });
    m_menu->setMenu(menu);
    layout->addWidget(m_menu);
    // The first build finds an empty toolbar and appends; a later one inserts before the spacer,
    // so the stack stays leading.
    m_navigationAction = actions().isEmpty() ? addWidget(m_navigation)
                                             : insertWidget(actions().first(), m_navigation);
}

void WorkspaceToolbar::fillPicker()
{
    if (!m_picker)
        return;
    const auto &snapshot = m_model->snapshot();
    const auto &current = m_model->holletID();
    QList<std::pair<QString, QString>> options;
    int currentIndex = -1;
    if (snapshot) {
        for (const HolletInfo &hollet : snapshot->hollets) {
            // The option is not appended yet, so the list's size is its index: the second
            // workspace is found at size 1. The first match wins, and without one the index stays
            // -1.
            if (currentIndex < 0 && current && Text::same(*current, hollet.id))
                currentIndex = int(options.size());
            options.append({hollet.name, hollet.id});
        }
    }
    // The same options keep the picker as it is, an open pop-up included (refreshes come every
    // few seconds).
    bool same = m_picker->count() == options.size();
    // Order counts too: a renamed or moved workspace makes the lists differ. Equal counts are
    // checked first, so both sides have an item at each index.
    for (int i = 0; same && i < options.size(); ++i) {
        same = m_picker->itemText(i) == options[i].first &&
               m_picker->itemData(i).toString() == options[i].second;
    }
    // Listeners to the picker hear nothing of the refill or the new index.
    const QSignalBlocker blocker(m_picker);
    if (!same) {
        m_picker->clear();
        for (const auto &[name, id] : options)
            m_picker->addItem(name, id);
    }
    // A combo box selects the first item added to it when empty, so after a refill the index must
    // be set even when nothing matches and it has to go back to -1.
    if (m_picker->currentIndex() != currentIndex)
        m_picker->setCurrentIndex(currentIndex);
}

void WorkspaceToolbar::buildSearchField()
{
    const int width = m_compact ? compactFieldWidth : fieldWidth;
    if (m_field) {
        m_trailingLayout->removeWidget(m_field);
        // Deletion waits for the event loop; hiding keeps the old field from showing beside the
        // new one until then.
        m_field->hide();
        m_field->deleteLater();
    }
    // A new field shows the model's search text, so nothing typed is lost.
    m_field = new KnowledgeSearchField(m_model);
    m_field->setFixedSize(width, fieldHeight);
    m_trailingLayout->addWidget(m_field);
}
