#ifndef VARNIX_TASKBARPROGRESS_H
#define VARNIX_TASKBARPROGRESS_H

#include <QtCore/QObject>

#include <functional>

QT_BEGIN_NAMESPACE
class QWindow;
QT_END_NAMESPACE

namespace Varnix {

// The progress some desktops show on the program's taskbar button. This
// system has none, so the default object does nothing; tests install a
// factory that records what the pages ask of it.
class TaskbarProgress : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TaskbarProgress)

public:
    using Factory = std::function<TaskbarProgress *(QObject *parent)>;

    // Null where the system has no taskbar progress; parented to parent.
    static TaskbarProgress *create(QObject *parent);
    // An empty factory brings back the system's (none here).
    static void setFactory(const Factory &factory);

    explicit TaskbarProgress(QObject *parent = nullptr);

    virtual QWindow *window() const { return nullptr; }
    virtual void setWindow(QWindow *window) { Q_UNUSED(window) }
    virtual void setVisible(bool visible) { Q_UNUSED(visible) }
    virtual void reset() {}
    virtual void resume() {}
    virtual void stop() {}

public slots:
    virtual void setValue(int value) { Q_UNUSED(value) }
};

} // namespace Varnix

#endif // VARNIX_TASKBARPROGRESS_H
