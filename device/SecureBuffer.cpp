/*
 * The constructor maps and locks whole pages or falls back to the heap; mappedLength records
 * which, so the destructor can overwrite the bytes and then release them the matching way.
 */
#include "device/SecureBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "device/ByteHelpers.h"

SecureBuffer::SecureBuffer(int length_) : length(length_ > 0 ? length_ : 0)
{
    const long page = sysconf(_SC_PAGESIZE);
    const size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
    // Whole pages of its own: munlock works per page, so a shared page would be unlocked
    // when a neighbour is released.
    const size_t wanted = length > 0 ? static_cast<size_t>(length) : 1;
    // Rounds up to full pages: with 4096-byte pages, 1 gives 4096 and 4097 gives 8192.
    const size_t rounded = (wanted + pageSize - 1) / pageSize * pageSize;
    void* mapped = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) {
        bytes = static_cast<unsigned char*>(mapped);
        mappedLength = rounded;
        locked = mlock(mapped, rounded) == 0;
#ifdef MADV_DONTDUMP
        madvise(mapped, rounded, MADV_DONTDUMP);
#endif
    } else {
        // Zero-filled, as an anonymous mapping is; locked stays false.
        bytes = new unsigned char[wanted]();
    }
}

SecureBuffer::~SecureBuffer()
{
    // Comes first, while the pages are still mapped and locked.
    litter();
    if (mappedLength) {
        if (locked)
            munlock(bytes, mappedLength);
        munmap(bytes, mappedLength);
    } else {
        delete[] bytes;
    }
}

void SecureBuffer::litter()
{
    mlitter(bytes, length);
}
