#include "processingpreview.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

ProcessingPreview::ProcessingPreview(HolletModel *model, QString nodeID, QString title,
                                     std::optional<QString> initialCandidate, QWidget *parent)
    : QDialog(parent), m_model(model), m_nodeID(std::move(nodeID)), m_title(std::move(title)),
      m_initialCandidate(std::move(initialCandidate))
{
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(m_title, this);
    heading->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

ProcessingPreview::~ProcessingPreview() = default;
