/*
 * Creates progress objects through one process-wide replaceable factory. Until one is installed,
 * create() returns null, so callers must check the result.
 */
#include "gui/taskbarprogress.h"

namespace Varnix {

namespace {
TaskbarProgress::Factory &factory()
{
    static TaskbarProgress::Factory instance;
    return instance;
}
} // namespace

TaskbarProgress *TaskbarProgress::create(QObject *parent)
{
    return factory() ? factory()(parent) : nullptr;
}

void TaskbarProgress::setFactory(const Factory &newFactory)
{
    factory() = newFactory;
}

TaskbarProgress::TaskbarProgress(QObject *parent)
    : QObject(parent)
{
}

} // namespace Varnix
