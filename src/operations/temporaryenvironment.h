#ifndef VARNIX_TEMPORARYENVIRONMENT_H
#define VARNIX_TEMPORARYENVIRONMENT_H

#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

#include <memory>

namespace Varnix {

class TemporaryEnvironmentPrivate;

// The process-wide environment values that non-persistent environment
// operations set and that programs started by operations receive. No lock:
// its users are operation steps, which the engine runs one at a time.
class TemporaryEnvironment
{
    Q_DISABLE_COPY(TemporaryEnvironment)

public:
    static TemporaryEnvironment &instance();

    // The table's value, else the process environment's (empty when unset).
    QString value(const QString &name) const;
    bool contains(const QString &name) const;
    void setValue(const QString &name, const QString &value);
    void remove(const QString &name);
    bool isEmpty() const;

    // environment with every entry of the table put over it.
    QProcessEnvironment overlay(const QProcessEnvironment &environment) const;

private:
    TemporaryEnvironment();
    ~TemporaryEnvironment();

    std::unique_ptr<TemporaryEnvironmentPrivate> d;
};

} // namespace Varnix

#endif // VARNIX_TEMPORARYENVIRONMENT_H
