#include "fixtures.h"

#include "components/component.h"
#include "remote/protocol.h"
#include "remote/remoteclient.h"
#include "vnxtest.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QThreadPool>

namespace VnxTest {

bool registerInstallerConfig(const QByteArray &elements)
{
    return registerResourceFiles(QStringLiteral("/metadata/installer-config"),
        { { QStringLiteral("config.xml"), "<Installer>" + elements + "</Installer>" } });
}

Varnix::Component *makeComponent(Varnix::PackageManagerCore *core, const ComponentValues &values)
{
    auto component = new Varnix::Component(core);
    for (const auto &value : values)
        component->setValue(value.first, value.second);
    return component;
}

SameUserServer::SameUserServer(int startTimeoutMs)
{
    using namespace Varnix;
    RemoteClient &client = RemoteClient::instance();
    client.init(Protocol::generateSocketName(), Protocol::generateAuthorizationKey(),
        Protocol::Production, Protocol::User);
    client.setServerCommand(helperPath(QStringLiteral("server")));
    client.setStartTimeout(startTimeoutMs);
    client.setActive(true);
}

SameUserServer::~SameUserServer()
{
    Varnix::RemoteClient::instance().shutdown();
}

bool SameUserServer::isActive() const
{
    return Varnix::RemoteClient::instance().isActive();
}

namespace {

// Watches what the main thread delivers, until its marker arrives.
class Delivery : public QObject
{
public:
    Delivery() { QCoreApplication::instance()->installEventFilter(this); }
    ~Delivery() override { QCoreApplication::instance()->removeEventFilter(this); }

    // Posts the marker behind everything already posted and delivers up to
    // it; true when nothing else was delivered meanwhile.
    bool roundWasQuiet(const QDeadlineTimer &deadline)
    {
        m_others = 0;
        m_arrived = false;
        QCoreApplication::postEvent(this, new QEvent(markerType()), Qt::LowEventPriority);
        while (!m_arrived && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return m_arrived && m_others == 0;
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == markerType())
            m_arrived = true;
        else
            ++m_others;
        return false;
    }

private:
    static QEvent::Type markerType()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    int m_others = 0;
    bool m_arrived = false;
};

} // namespace

bool waitUntilSettled(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    Delivery delivery;
    // What was delivered may start more work or post more in turn (a
    // watcher's finished signal that deletes the job later); settled is a
    // round in which the pool stayed idle and nothing else arrived.
    for (;;) {
        if (!QThreadPool::globalInstance()->waitForDone(int(deadline.remainingTime())))
            return false;
        if (delivery.roundWasQuiet(deadline) && QThreadPool::globalInstance()->activeThreadCount() == 0)
            return true;
        if (deadline.hasExpired())
            return false;
    }
}

} // namespace VnxTest
