#ifndef QUORLIN_RESOURCES_RESOURCES_H
#define QUORLIN_RESOURCES_RESOURCES_H

// Makes the images and catalogues of this static library available under ":/".
// Must be called once before the first resource is used.
void registerResources();

#endif
