// Preloaded into a program under test, makes the system look like a file system without
// unnamed temporary files (vfat, exFAT, NFS, CIFS, FUSE): every open with O_TMPFILE fails
// with EOPNOTSUPP, as the kernel answers there.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

// Types of the C library functions that the definitions below stand in for and pass calls on to.
typedef int (*open_function)(const char*, int, ...);
typedef int (*openat_function)(int, const char*, int, ...);

// Returns 1 with errno set when the flags ask for an unnamed file; otherwise errno stays
// untouched.
static int refused(int flags)
{
    // O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared. A test for a nonzero
    // result would also refuse plain opens of directories.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return 1;
    }
    return 0;
}

// Defines a function under the library's own name, which the loader finds first when this is
// preloaded. RTLD_NEXT looks up the definition after this one; an ordinary lookup could find this
// function again and recurse without end. The result is kept in a static variable, one for each
// function made by the macro.
#define OPEN(name)                                                           \
    int name(const char* path, int flags, ...)                               \
    {                                                                        \
        static open_function next;                                           \
        va_list arguments;                                                   \
        va_start(arguments, flags);                                          \
        const mode_t mode = va_arg(arguments, mode_t);                       \
        va_end(arguments);                                                   \
        if (refused(flags))                                                  \
            return -1;                                                       \
        if (!next)                                                           \
            *(void**)(&next) = dlsym(RTLD_NEXT, #name);                     \
        return next(path, flags, mode);                                      \
    }

// The same for the calls that take a directory descriptor in front of the path.
#define OPENAT(name)                                                         \
    int name(int directory, const char* path, int flags, ...)                \
    {                                                                        \
        static openat_function next;                                         \
        va_list arguments;                                                   \
        va_start(arguments, flags);                                          \
        const mode_t mode = va_arg(arguments, mode_t);                       \
        va_end(arguments);                                                   \
        if (refused(flags))                                                  \
            return -1;                                                       \
        if (!next)                                                           \
            *(void**)(&next) = dlsym(RTLD_NEXT, #name);                     \
        return next(directory, path, flags, mode);                           \
    }

// Programs built for large files call the names ending in 64. A name left out here would go
// straight to the C library and the open would succeed.
OPEN(open)
OPEN(open64)
OPENAT(openat)
OPENAT(openat64)
