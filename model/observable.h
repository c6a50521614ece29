#pragma once

// The property macros of the model and its collaborators: what views observe.

#include <QObject>

#include <utility>

// One observable field: a reader and a change signal, so that views can observe it, and a private
// setter, since its owner's own operations keep their bookkeeping around each change. Setting
// always notifies, also when the value is the same.
#define HOLLET_OBSERVABLE(Type, name, setter)                                                      \
    Q_PROPERTY(Type name READ name NOTIFY name##Changed)                                           \
public:                                                                                            \
    const Type &name() const                                                                       \
    {                                                                                              \
        return m_##name;                                                                           \
    }                                                                                              \
    Q_SIGNAL void name##Changed();                                                                 \
                                                                                                   \
private:                                                                                           \
    void setter(Type value)                                                                        \
    {                                                                                              \
        m_##name = std::move(value);                                                               \
        emit name##Changed();                                                                      \
    }                                                                                              \
    Type m_##name

// State that belongs to the views (what a field shows, which panel is open) and that they write
// themselves: observable like the above, with a public setter, since no bookkeeping hangs on it.
#define HOLLET_VIEW_STATE(Type, name, setter)                                                      \
    Q_PROPERTY(Type name READ name WRITE setter NOTIFY name##Changed)                              \
public:                                                                                            \
    const Type &name() const                                                                       \
    {                                                                                              \
        return m_##name;                                                                           \
    }                                                                                              \
    void setter(Type value)                                                                        \
    {                                                                                              \
        m_##name = std::move(value);                                                               \
        emit name##Changed();                                                                      \
    }                                                                                              \
    Q_SIGNAL void name##Changed();                                                                 \
                                                                                                   \
private:                                                                                           \
    Type m_##name

// An observable field that a collaborator keeps (keeper, a member pointer): the model reads it
// there and forwards its change signal, which its constructor connects.
#define HOLLET_FORWARDED(Type, name, keeper)                                                       \
    Q_PROPERTY(Type name READ name NOTIFY name##Changed)                                           \
public:                                                                                            \
    const Type &name() const                                                                       \
    {                                                                                              \
        return keeper->name();                                                                     \
    }                                                                                              \
    Q_SIGNAL void name##Changed();                                                                 \
                                                                                                   \
private:

// View state that a collaborator keeps: forwarded like the above, and written through to it.
#define HOLLET_FORWARDED_VIEW_STATE(Type, name, setter, keeper)                                    \
    Q_PROPERTY(Type name READ name WRITE setter NOTIFY name##Changed)                              \
public:                                                                                            \
    const Type &name() const                                                                       \
    {                                                                                              \
        return keeper->name();                                                                     \
    }                                                                                              \
    void setter(Type value)                                                                        \
    {                                                                                              \
        keeper->setter(std::move(value));                                                          \
    }                                                                                              \
    Q_SIGNAL void name##Changed();                                                                 \
                                                                                                   \
private:
