/*
 * Keeps the dialogs of the workspace window in step with boolean states held by the view. A change
 * signal from the view leads to stateChanged, which compares the state with the dialog in m_open
 * and opens or closes it. A dialog that finishes by itself writes false back through setState, so
 * the view's state and the open dialog agree again. A change of workspace takes the same path, by
 * setting states rather than touching dialogs.
 */
#include "window/workspacesheets.h"

#include "connections/connectionsview.h"
#include "core/text.h"
#include "feedback/feedbacksheet.h"
#include "model/holletmodel.h"
#include "panels/sourcesview.h"
#include "platform/appbundle.h"
#include "window/historyview.h"
#include "window/originalview.h"
#include "window/recoveryview.h"
#include "window/workspaceview.h"

#include <QDialog>

namespace {

// The enumerator's value is the index into m_open, so the values must run from 0 without gaps and
// stay below the array's size: feedback is 0, properties is 5.
int slot(WorkspaceSheets::Sheet sheet)
{
    return int(sheet);
}

} // namespace

WorkspaceSheets::WorkspaceSheets(WorkspaceView *view)
    : QObject(view), m_view(view), m_model(view->model()), m_holletID(m_model->holletID())
{
    // The signal parameter is generic because each signal is a different member pointer; the sheet
    // is captured by value, as the connection outlives this call.
    const auto watch = [this](auto signal, Sheet sheet) {
        connect(m_view, signal, this, [this, sheet] { stateChanged(sheet); });
    };
    watch(&WorkspaceView::feedbackChanged, Sheet::feedback);
    watch(&WorkspaceView::connectionsChanged, Sheet::connections);
    watch(&WorkspaceView::historyChanged, Sheet::history);
    watch(&WorkspaceView::originalChanged, Sheet::original);
    watch(&WorkspaceView::recoveryChanged, Sheet::recovery);
    watch(&WorkspaceView::propertiesChanged, Sheet::properties);
    connect(m_model, &HolletModel::holletIDChanged, this, &WorkspaceSheets::holletChanged);
}

// The one place where each sheet is made.
QDialog *WorkspaceSheets::make(Sheet sheet)
{
    switch (sheet) {
    case Sheet::feedback:
        return new FeedbackSheet(m_view->feedbackForm(), m_view);
    case Sheet::connections:
        return new ConnectionsView(m_model, AppBundle::fromExecutable(), m_view);
    case Sheet::history:
        return new HistoryView(m_model, m_view);
    case Sheet::original:
        return new OriginalView(m_model, m_view);
    case Sheet::recovery:
        return new RecoveryView(m_model, m_view);
    case Sheet::properties: {
        const std::optional<QString> nodeID = sourcesNodeID(*m_model);
        // The user left the page while the sheet waited: there is nothing to edit, and an
        // empty sheet would have nothing to close it with.
        if (!nodeID)
            return nullptr;
        return new SourcesView(m_model, *nodeID, m_view);
    }
    }
    return nullptr;
}

// Gives no value when there is neither a content node nor a selection, which make turns into no
// dialog.
std::optional<QString> WorkspaceSheets::sourcesNodeID(const HolletModel &model)
{
    if (const auto content = model.contentNode())
        return content->id;
    return model.selection();
}

QDialog *WorkspaceSheets::sheet(Sheet sheet) const
{
    return m_open[slot(sheet)];
}

bool WorkspaceSheets::state(Sheet sheet) const
{
    switch (sheet) {
    case Sheet::feedback:
        return m_view->feedback();
    case Sheet::connections:
        return m_view->connections();
    case Sheet::history:
        return m_view->history();
    case Sheet::original:
        return m_view->original();
    case Sheet::recovery:
        return m_view->recovery();
    case Sheet::properties:
        return m_view->properties();
    }
    return false;
}

void WorkspaceSheets::setState(Sheet sheet, bool value)
{
    switch (sheet) {
    case Sheet::feedback:
        return m_view->setFeedback(value);
    case Sheet::connections:
        return m_view->setConnections(value);
    case Sheet::history:
        return m_view->setHistory(value);
    case Sheet::original:
        return m_view->setOriginal(value);
    case Sheet::recovery:
        return m_view->setRecovery(value);
    case Sheet::properties:
        return m_view->setProperties(value);
    }
}

void WorkspaceSheets::stateChanged(Sheet sheet)
{
    QPointer<QDialog> &open = m_open[slot(sheet)];
    if (!state(sheet)) {
        if (QDialog *dialog = open) {
            // The slot is emptied before done, because done emits finished synchronously. The
            // handler below then finds no current dialog and merely sets a state that is already
            // false.
            open = nullptr;
            dialog->done(QDialog::Rejected);
        }
        return;
    }
    // A repeated signal while the dialog is up keeps it, along with whatever was entered in it.
    if (open)
        return;
    QDialog *dialog = make(sheet);
    if (!dialog) {
        // Without a dialog there will be no finished signal to reset the state, so it is reset
        // here; left true, it would claim a sheet that does not exist.
        setState(sheet, false);
        return;
    }
    open = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::finished, this, [this, sheet, dialog] {
        QPointer<QDialog> &current = m_open[slot(sheet)];
        // Only the dialog still in the slot may clear it. Clearing comes before setState, so that
        // a change signal from there finds nothing to close and does not call done a second time.
        if (current == dialog)
            current = nullptr;
        setState(sheet, false);
    });
    dialog->open();
}

void WorkspaceSheets::holletChanged()
{
    const std::optional<QString> id = m_model->holletID();
    // A signal that brings the same identifier leaves open sheets alone.
    if (Text::same(id, m_holletID))
        return;
    m_holletID = id;
    // The sources and the revision history belong to the workspace that was open.
    setState(Sheet::properties, false);
    setState(Sheet::history, false);
}
