#ifndef VNXTEST_FIXTURES_H
#define VNXTEST_FIXTURES_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

namespace Varnix {
class Component;
class PackageManagerCore;
}

namespace VnxTest {

// The elements of the smallest installer configuration a core accepts.
constexpr char MinimalConfigElements[] = "<Name>Corvid</Name><Version>3.0</Version>";

// Registers the configuration that every core built in the process reads
// (:/metadata/installer-config/config.xml): <Installer> around elements. It
// stays registered for the process; false when the bundle cannot be built.
bool registerInstallerConfig(const QByteArray &elements = MinimalConfigElements);

// Values of a component, set in this order (Name first: others may read it).
using ComponentValues = QList<QPair<QString, QString>>;

// A component of core holding values, in no tree yet: the caller appends it
// to a parent or the core, or deletes it.
Varnix::Component *makeComponent(Varnix::PackageManagerCore *core, const ComponentValues &values);

// The elevated server, started as the test's own user for the length of a
// scope: the client gets a fresh socket name and key and is active once the
// constructor returns (see isActive()); the destructor shuts it down, which
// stops the server.
class SameUserServer
{
public:
    explicit SameUserServer(int startTimeoutMs = 20000);
    ~SameUserServer();

    bool isActive() const;

private:
    SameUserServer(const SameUserServer &) = delete;
    SameUserServer &operator=(const SameUserServer &) = delete;
};

// Waits until the thread pool has no task left and every event that the
// tasks posted has been delivered. Whatever they would still cause has then
// happened, so a check that something did not happen, made right after, is
// exact instead of a guess at how long to wait. False when the pool stays
// busy past the time.
bool waitUntilSettled(int timeoutMs = 30000);

} // namespace VnxTest

#endif // VNXTEST_FIXTURES_H
