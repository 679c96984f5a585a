// Library front internals that tests look at.
#ifndef QUORLIN_LIBRARY_H
#define QUORLIN_LIBRARY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the next events_loop enumerates the devices present. */
int library_first_scan(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORLIN_LIBRARY_H */
