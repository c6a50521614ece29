#include "documenttabbar.h"

#include "holletmodel.h"
#include "nodesymbol.h"
#include "symbolicons.h"
#include "text.h"
#include "textstyle.h"

#include <QFrame>
#include <QTabBar>
#include <QVBoxLayout>

DocumentTabBar::DocumentTabBar(HolletModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_tabs(new QTabBar)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(TextStyle::divider());
    m_tabs->setAccessibleName(QStringLiteral("Open pages"));
    m_tabs->setTabsClosable(true);
    m_tabs->setDocumentMode(true);
    m_tabs->setExpanding(false);
    m_tabs->setElideMode(Qt::ElideRight);
    m_tabs->setUsesScrollButtons(true);
    layout->addWidget(m_tabs);

    connect(m_tabs, &QTabBar::tabBarClicked, this, [this](int index) {
        if (const QString id = idAt(index); !id.isEmpty())
            m_model->activateTab(id);
    });
    connect(m_tabs, &QTabBar::tabBarDoubleClicked, this, [this](int index) {
        if (const QString id = idAt(index); !id.isEmpty())
            m_model->keepTab(id);
    });
    connect(m_tabs, &QTabBar::tabCloseRequested, this, [this](int index) {
        if (const QString id = idAt(index); !id.isEmpty())
            m_model->closeTab(id);
    });
    for (auto signal : {&HolletModel::tabSetsChanged, &HolletModel::snapshotChanged,
                        &HolletModel::holletIDChanged, &HolletModel::selectionChanged})
        connect(model, signal, this, &DocumentTabBar::update);
    update();
}

QString DocumentTabBar::idAt(int index) const
{
    return index >= 0 ? m_tabs->tabData(index).toString() : QString();
}

void DocumentTabBar::update()
{
    QList<Tab> tabs;
    if (const std::optional<HolletInfo> hollet = m_model->hollet()) {
        for (const QString &id : m_model->tabs().ids) {
            for (const HolletNode &node : hollet->nodes) {
                if (Text::same(node.id, id)) {
                    if (!node.isDeleted())
                        tabs.append({node.id, node.title, symbol(node)});
                    break;
                }
            }
        }
    }
    // Only a change of the tabs themselves touches the strip, so a refresh causes no churn.
    if (tabs != m_shown) {
        const QSignalBlocker blocker(m_tabs);
        while (m_tabs->count() > 0)
            m_tabs->removeTab(m_tabs->count() - 1);
        for (const Tab &tab : tabs) {
            const int index = m_tabs->addTab(SymbolIcons::icon(tab.symbol), tab.title);
            m_tabs->setTabData(index, tab.id);
            m_tabs->setTabToolTip(index, tab.title);
        }
        m_shown = tabs;
    }
    int current = -1;
    if (const std::optional<QString> selection = m_model->selection()) {
        for (int i = 0; i < m_shown.size(); ++i) {
            if (Text::same(m_shown[i].id, *selection))
                current = i;
        }
    }
    if (current >= 0 && m_tabs->currentIndex() != current) {
        const QSignalBlocker blocker(m_tabs);
        m_tabs->setCurrentIndex(current);
    }
    setVisible(!m_shown.isEmpty());
}
