#include "knowledgesearchfield.h"

#include "holletmodel.h"

KnowledgeSearchField::KnowledgeSearchField(HolletModel *model, QWidget *parent)
    : QLineEdit(parent), m_model(model)
{
    setPlaceholderText(label);
    setAccessibleName(label);
    setClearButtonEnabled(true);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // textEdited, not textChanged: the model's own changes come back through showModelText.
    connect(this, &QLineEdit::textEdited, this, &KnowledgeSearchField::edited);
    connect(this, &QLineEdit::returnPressed, this, &KnowledgeSearchField::search);
    connect(model, &HolletModel::searchChanged, this, &KnowledgeSearchField::showModelText);
    showModelText();
}

void KnowledgeSearchField::edited(const QString &text)
{
    m_model->setSearch(text);
    if (m_model->search().isEmpty())
        m_model->setResults({});
}

void KnowledgeSearchField::search()
{
    m_model->setSearch(text());
    if (m_model->search().isEmpty())
        m_model->setResults({});
    else
        m_model->performSearch();
}

void KnowledgeSearchField::showModelText()
{
    if (text() != m_model->search())
        setText(m_model->search());
}
