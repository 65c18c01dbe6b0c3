// Helpers shared by the buffer tests.
#ifndef VELMORA_TESTBUF_H
#define VELMORA_TESTBUF_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <velmora/buffer.h>

// Owns a bytebuf for the length of a test.
struct Buf {
    bytebuf *b;
    explicit Buf(size_t unit) : b(bufnew(unit)) {}
    ~Buf() { bufrelease(b); }
    bytebuf *operator->() const { return b; }
    // Lets a Buf be passed straight to the buffer functions; ownership stays here.
    operator bytebuf *() const { return b; }
    std::string content() const { return text(b); }
    static std::string text(const bytebuf *b)
    {
        // The length comes from fill, so zero bytes in the content are kept and no terminator is
        // needed.
        return std::string(reinterpret_cast<char *>(b->storage), b->fill);
    }
};

struct Snapshot {
    unsigned char *storage;
    size_t fill, capacity, unit;
    std::vector<unsigned char> bytes;
    // Copies up to capacity, not just fill, so a later comparison also notices writes to the spare
    // area.
    explicit Snapshot(const bytebuf *b)
        : storage(b->storage), fill(b->fill), capacity(b->capacity), unit(b->unit),
          bytes(b->storage, b->storage + b->capacity) {}
};

inline void expect_unchanged(const Snapshot &before, const bytebuf *b)
{
    // A moved block counts as a change even when its bytes are equal.
    EXPECT_EQ(before.storage, b->storage);
    EXPECT_EQ(before.fill, b->fill);
    EXPECT_EQ(before.capacity, b->capacity);
    EXPECT_EQ(before.unit, b->unit);
    EXPECT_TRUE(std::equal(before.bytes.begin(), before.bytes.end(), b->storage));
}

inline void expect_spare_zero(const bytebuf *b)
{
    for (size_t i = b->fill; i < b->capacity; i++)
        ASSERT_EQ(0, b->storage[i]) << "at index " << i;
}


#endif
