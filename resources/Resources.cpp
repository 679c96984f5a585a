#include "resources/Resources.h"

#include <QtGlobal>

void registerResources()
{
    // The resource tree lives in a static library: without this reference the linker
    // drops it from the program.
    Q_INIT_RESOURCE(quorlin_resources);
}
