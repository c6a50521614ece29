#include "window/nativeoutline.h"

#include "window/nativeoutlinecoordinator.h"

#include <QSettings>
#include <QVBoxLayout>

NativeOutline::NativeOutline(HolletModel *model, QSettings *settings, QWidget *parent)
    : QWidget(parent)
{
    if (!settings) {
        m_ownSettings = std::make_unique<QSettings>();
        settings = m_ownSettings.get();
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new HolletOutlineView(this);
    layout->addWidget(m_view);
    m_coordinator = new Coordinator(model, settings, this);
    m_coordinator->setOutline(m_view);
}

NativeOutline::~NativeOutline()
{
    // The view goes first, so that nothing it does on the way out reaches the coordinator.
    delete m_view;
}

QModelIndex NativeOutline::indexOf(const QString &id) const
{
    return m_coordinator->indexOf(id);
}
