#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

// The native mirror of one page opened in the editor. The model reads which page and revision
// it belongs to, and moves the revision forward after it saved or moved the page; the editor's
// own subclass keeps the text.
class EditorBuffer
{
public:
    EditorBuffer(QString token, QString hollet, QString id, qint64 revision)
        : m_token(std::move(token)), m_hollet(std::move(hollet)), m_id(std::move(id)),
          m_revision(revision)
    {}
    virtual ~EditorBuffer() = default;

    const QString &token() const { return m_token; }
    const QString &hollet() const { return m_hollet; }
    const QString &id() const { return m_id; }
    qint64 revision() const { return m_revision; }
    void setRevision(qint64 revision) { m_revision = revision; }

private:
    const QString m_token;
    const QString m_hollet;
    const QString m_id;
    qint64 m_revision;
};

// The host of the page editor, as the model sees it. The editor implements it; the model keeps
// at most one, created by its first user and kept for the model's life.
class EditorController : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~EditorController() override = default;

    // Makes the editor page hand over the change batch it still holds; returns once the model
    // has it. Never fails; returns at once while the page is not ready.
    virtual QCoro::Task<> flush() = 0;
    // Every buffer the editor page may still report on, in no particular order.
    virtual QList<EditorBuffer *> buffers() const = 0;
    // Redo when redo is true, else undo: in the editor page when it has the focus, otherwise
    // through the focused widget.
    virtual void undoOrRedo(bool redo) = 0;
};
