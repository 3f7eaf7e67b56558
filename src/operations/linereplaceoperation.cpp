/*
 * Replaces lines in a text file by handing a replaceLines call to TextFileContent::edit, which
 * also receives the two messages for a failed open.
 */
#include "operations/linereplaceoperation.h"

#include "operations/textfilecontent_p.h"

namespace Varnix {

LineReplaceOperation::LineReplaceOperation()
{
    setName(QStringLiteral("LineReplace"));
}

void LineReplaceOperation::backup()
{
}

bool LineReplaceOperation::performOperation()
{
    // Must come first: at(1) and at(2) below are valid only with enough arguments.
    if (!checkArgumentCount(3))
        return false;
    const QString before = arguments().at(1);
    const QString after = arguments().at(2);
    // The messages are only marked for translation here and passed on untranslated, with "%1"
    // still in them.
    return TextFileContent::edit(*this,
        QT_TRANSLATE_NOOP("UpdateOperation", "Failed to open '%1' for reading."),
        QT_TRANSLATE_NOOP("UpdateOperation", "Failed to open '%1' for writing."),
        [&](TextFileContent &content) { content.replaceLines(before, after); });
}

bool LineReplaceOperation::undoOperation()
{
    return true;
}

bool LineReplaceOperation::testOperation()
{
    return true;
}

Operation *LineReplaceOperation::clone() const
{
    return new LineReplaceOperation;
}

} // namespace Varnix
