#pragma once

#include <QString>
#include <QStringList>

#include <span>

// Every method the application sends to the core and the result record it reads the reply as.
// A method read as two records appears twice. The time-out class follows from the name alone
// (CoreClient::waitsWithoutLimit).
struct CoreMethod
{
    const char *name;
    const char *resultType;
};

std::span<const CoreMethod> coreMethodTable();
// The distinct method names, in table order.
QStringList coreMethodNames();
