#pragma once

// An optional value that most records leave out, kept in one pointer: a workspace of a quarter of
// a million nodes holds several copies of its node list, and a std::optional<QString> per rare
// field made each node several hundred bytes. A present value is shared between copies and never
// changed in place: assigning replaces it. Reads as std::optional does.

#include <QSharedData>

#include <optional>
#include <type_traits>
#include <utility>

template <class T>
class Seldom
{
public:
    using value_type = T;

    Seldom() = default;
    Seldom(std::nullopt_t) {}
    Seldom(const T &value) : m_box(new Box(value)) {}
    Seldom(T &&value) : m_box(new Box(std::move(value))) {}
    Seldom(const std::optional<T> &value)
    {
        if (value)
            m_box = new Box(*value);
    }
    Seldom(std::optional<T> &&value)
    {
        if (value)
            m_box = new Box(std::move(*value));
    }
    // Whatever makes a T (a string literal, a QLatin1String) makes a present value.
    template <class U>
        requires(std::is_constructible_v<T, U &&> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Seldom> &&
                 !std::is_same_v<std::remove_cvref_t<U>, T> &&
                 !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
                 !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)
    Seldom(U &&value) : m_box(new Box(T(std::forward<U>(value))))
    {}

    bool has_value() const { return bool(m_box); }
    explicit operator bool() const { return bool(m_box); }
    const T &operator*() const { return m_box->value; }
    const T *operator->() const { return &m_box->value; }
    const T &value() const
    {
        if (!m_box)
            throw std::bad_optional_access();
        return m_box->value;
    }
    template <class U>
    T value_or(U &&fallback) const
    {
        return m_box ? m_box->value : T(std::forward<U>(fallback));
    }
    void reset() { m_box.reset(); }

    std::optional<T> optional() const { return m_box ? std::optional<T>(m_box->value) : std::nullopt; }
    operator std::optional<T>() const { return optional(); }

    friend bool operator==(const Seldom &a, const Seldom &b)
    {
        if (a.m_box == b.m_box)
            return true;
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    friend bool operator==(const Seldom &a, std::nullopt_t) { return !a; }
    friend bool operator==(const Seldom &a, const std::optional<T> &b)
    {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    friend bool operator==(const Seldom &a, const T &b) { return a && *a == b; }

private:
    struct Box : QSharedData
    {
        template <class V>
        explicit Box(V &&v) : value(std::forward<V>(v))
        {}
        T value;
    };
    QExplicitlySharedDataPointer<Box> m_box;
};
