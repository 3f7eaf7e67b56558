/*
 * Keeps a table of environment values in memory that takes precedence over the process environment
 * without changing it. Setters fill the table, value() falls back to the system when a name is
 * absent, and overlay() merges the table into an environment for a child process.
 */
#include "operations/temporaryenvironment.h"

#include <QtCore/QHash>

namespace Varnix {

class TemporaryEnvironmentPrivate
{
public:
    QHash<QString, QString> values;
};

TemporaryEnvironment::TemporaryEnvironment()
    : d(new TemporaryEnvironmentPrivate)
{
}

TemporaryEnvironment::~TemporaryEnvironment() = default;

TemporaryEnvironment &TemporaryEnvironment::instance()
{
    static TemporaryEnvironment environment;
    return environment;
}

QString TemporaryEnvironment::value(const QString &name) const
{
    // An entry set to an empty string still counts as found and hides the system's value.
    const auto it = d->values.constFind(name);
    if (it != d->values.constEnd())
        return it.value();
    return QProcessEnvironment::systemEnvironment().value(name);
}

// Looks at the table only, so a name that value() finds in the system can be absent here.
bool TemporaryEnvironment::contains(const QString &name) const
{
    return d->values.contains(name);
}

void TemporaryEnvironment::setValue(const QString &name, const QString &value)
{
    d->values.insert(name, value);
}

void TemporaryEnvironment::remove(const QString &name)
{
    d->values.remove(name);
}

bool TemporaryEnvironment::isEmpty() const
{
    return d->values.isEmpty();
}

QProcessEnvironment TemporaryEnvironment::overlay(const QProcessEnvironment &environment) const
{
    QProcessEnvironment result = environment;
    for (auto it = d->values.constBegin(); it != d->values.constEnd(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

} // namespace Varnix
