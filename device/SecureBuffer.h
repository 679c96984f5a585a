#pragma once

#include <cstddef>

// A fixed-size byte buffer for secrets (PIN codes, masks). It sits in pages of its own,
// locked into memory where the system allows (so it is never swapped out) and left out
// of core dumps; it is overwritten with random bytes before it is released. Failing to
// lock is not an error: the buffer works, it is only not pinned.
class SecureBuffer {
public:
    explicit SecureBuffer(int length);
    ~SecureBuffer();

    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;

    unsigned char* data() { return bytes; }
    const unsigned char* data() const { return bytes; }
    int size() const { return length; }
    bool isLocked() const { return locked; }

    // Overwrites the whole buffer with random bytes.
    void litter();

private:
    unsigned char* bytes = nullptr;
    int length = 0;
    size_t mappedLength = 0;  // 0: plain heap memory (mapping failed)
    bool locked = false;
};
