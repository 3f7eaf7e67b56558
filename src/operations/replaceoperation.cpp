/*
 * Replaces each occurrence of one text by another in a file named by the first argument.
 * TextFileContent::edit() does the reading, writing and error reporting, and the callback passed
 * to it makes the change in between. Nothing is recorded for undo.
 */
#include "operations/replaceoperation.h"

#include "operations/textfilecontent_p.h"

namespace Varnix {

ReplaceOperation::ReplaceOperation()
{
    setName(QStringLiteral("Replace"));
}

void ReplaceOperation::backup()
{
}

bool ReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3))
        return false;
    const QString before = arguments().at(1);
    const QString after = arguments().at(2);
    return TextFileContent::edit(*this,
        QT_TRANSLATE_NOOP("UpdateOperation", "Failed to open %1 for reading"),
        QT_TRANSLATE_NOOP("UpdateOperation", "Failed to open %1 for writing"),
        [&](TextFileContent &content) { content.replaceAll(before, after); });
}

bool ReplaceOperation::undoOperation()
{
    return true;
}

bool ReplaceOperation::testOperation()
{
    return true;
}

Operation *ReplaceOperation::clone() const
{
    return new ReplaceOperation;
}

} // namespace Varnix
