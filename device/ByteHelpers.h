#pragma once

#include <QByteArray>
#include <QString>

// Helpers for the fixed-size byte buffers that device commands take. Lengths are in
// bytes; a null buffer or a length below 1 makes a helper do nothing.

// The device code of a PIN: its first `length` bytes, zero-filled up to `length`
// (a null PIN counts as empty). Returns dst.
unsigned char* formCode(const QByteArray* pin, unsigned char* dst, int length);

// Writes `text` as UTF-8 into a field of `length` bytes, zero-padded, and returns dst.
// A field of N bytes holds at most N - 1 bytes of text: longer text returns null and
// leaves dst untouched.
unsigned char* labelBytesInUtf8(const QString& text, unsigned char* dst, int length);

// The UTF-8 text up to the first zero byte; with maxLength >= 0 at most that many bytes
// are read (for fields that need not hold a zero byte). Empty for null.
QString labelStringFromUtf8(const unsigned char* bytes, int maxLength = -1);

// Bits 0 to 7; any other bit number leaves the value unchanged / tests false.
unsigned char setBit(unsigned char value, int bit);
unsigned char clearBit(unsigned char value, int bit);
bool bitSet(unsigned char value, int bit);
bool bitCleared(unsigned char value, int bit);

void* mcpy(void* dst, const void* src, int length);
void* mset(void* buffer, int value, int length);
// True when both are non-null and their first `length` bytes are equal.
bool mequal(const void* a, const void* b, int length);
// Overwrites with random bytes from the system's secure generator; the write is never
// optimised away, even right before the memory is released.
void mlitter(void* buffer, int length);

// The pair through which a cached secret is kept in memory: encryptData masks `length`
// bytes with a random key drawn once per process (held in locked memory), decryptData
// removes the mask. dst and src may be the same buffer. Both return dst.
void* encryptData(void* dst, const void* src, int length);
void* decryptData(void* dst, const void* src, int length);

// Fills buffer with `length` random bytes from a cryptographically secure source, all
// non-zero and pairwise different. At most 255 such bytes exist: a longer request (or
// a null buffer) returns null and leaves the buffer untouched.
unsigned char* generateByteArray(unsigned char* buffer, int length);
