#pragma once

#include "core/records.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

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

    // What the panels and sheets ask of the editor without knowing the web page. A host without
    // a page answers as if nothing were shown.

    // A passage selected in the page: where it starts (UTF-16 code units) and its text.
    struct Passage
    {
        qint64 start = 0;
        QString quote;
        bool operator==(const Passage &) const = default;
    };

    // The buffer of the page shown now, or none.
    virtual EditorBuffer *current() const { return nullptr; }
    // Marks the commented passages of a page, once it is shown without unsaved edits. The list
    // is kept, so that the marks come back when the page is opened again at that revision.
    virtual void showComments(const QList<InlineComment> &comments, const QString &hollet,
                              const QString &id, qint64 revision)
    {
        Q_UNUSED(comments);
        Q_UNUSED(hollet);
        Q_UNUSED(id);
        Q_UNUSED(revision);
    }
    // The passage selected in the shown opening of that page; none when there is none.
    virtual QCoro::Task<std::optional<Passage>> passage(QString hollet, QString id)
    {
        Q_UNUSED(hollet);
        Q_UNUSED(id);
        co_return std::nullopt;
    }
    // One call of the page's editor object, e.g. ("revealComment", {"token", "id", "quote"}).
    virtual void call(const QString &name, const QJsonObject &payload)
    {
        Q_UNUSED(name);
        Q_UNUSED(payload);
    }
    // Replaces the whole text of the shown page with text, as an edit of that page. False, with
    // nothing changed, when the page is not ready or shows another page.
    virtual QCoro::Task<bool> replaceBody(QString hollet, QString id, QString text)
    {
        Q_UNUSED(hollet);
        Q_UNUSED(id);
        Q_UNUSED(text);
        co_return false;
    }

signals:
    // The editor page became ready for pages to be shown in it, or stopped being.
    void readyChanged(bool ready);
};
